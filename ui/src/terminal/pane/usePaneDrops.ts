// The three ways text is dropped onto a terminal pane: the page's pointer drag, an HTML drag
// (files from the system or text), and the desktop shell's native file drop.
import { useEffect, type RefObject } from "react";
import { listenDocument } from "@/kit/events";
import { currentPaneDragPayload, endPaneDrag, paneIdAtPoint } from "@/panes/paneDragStore";
import { dropTextOf, nativeDropText } from "./dropText";
import { useTerminalServices } from "./TerminalServices";

export function usePaneDrops(paneId: string, rootRef: RefObject<HTMLDivElement | null>, send: (text: string) => void): void {
  const { subscribeNativeFileDrop } = useTerminalServices();

  useEffect(() => {
    const root = rootRef.current;
    if (!root) return;
    // Capture phase on the document: the release is ours before the drag's initiator sees it.
    const onMouseUp = (event: MouseEvent) => {
      const payload = currentPaneDragPayload();
      if (payload === null) return;
      if (paneIdAtPoint(event.clientX, event.clientY) !== paneId) return;
      event.stopPropagation();
      endPaneDrag();
      send(payload);
    };
    const onDragOver = (event: DragEvent) => {
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    };
    const onDrop = (event: DragEvent) => {
      event.preventDefault();
      if (event.dataTransfer) send(dropTextOf(event.dataTransfer));
    };
    const stopMouseUp = listenDocument("mouseup", onMouseUp, true);
    root.addEventListener("dragover", onDragOver);
    root.addEventListener("drop", onDrop);
    const stopNative = subscribeNativeFileDrop?.(({ paths, position }) => {
      const box = root.getBoundingClientRect();
      const inside = position.x >= box.left && position.x < box.right && position.y >= box.top && position.y < box.bottom;
      // Panes of hidden spaces and panes behind a maximized one share the rectangle; only the
      // pane shown at the point takes the drop.
      if (inside && paneIdAtPoint(position.x, position.y) === paneId) send(nativeDropText(paths));
    });
    return () => {
      stopMouseUp();
      root.removeEventListener("dragover", onDragOver);
      root.removeEventListener("drop", onDrop);
      stopNative?.();
    };
  }, [paneId, rootRef, send, subscribeNativeFileDrop]);
}
