// A file-tree row dragged onto a terminal pane: past 5 px of movement the row starts the page's
// pointer drag with its payload; a release that follows a drag is not also a click.
import { useEffect, useRef, type MouseEvent as ReactMouseEvent } from "react";
import { beginPaneDrag, endPaneDrag } from "@/panes/paneDragStore";
import { holdPageCursor } from "./pageCursor";

export const DRAG_THRESHOLD_PX = 5;

export function useRowDrag(payload: string): (event: ReactMouseEvent) => void {
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);

  return (event) => {
    if (event.button !== 0) return;
    stop.current?.();
    const startX = event.clientX;
    const startY = event.clientY;
    let dragging = false;
    let restoreCursor: (() => void) | null = null;

    const onMove = (move: MouseEvent) => {
      if (dragging || Math.hypot(move.clientX - startX, move.clientY - startY) <= DRAG_THRESHOLD_PX) return;
      dragging = true;
      restoreCursor = holdPageCursor("copy");
      beginPaneDrag(payload);
    };
    // Capture phase on the window: a terminal pane takes the release at the document and stops it.
    const onUp = () => {
      detach();
      if (!dragging) return;
      // The pane's own release handler types the payload first; only then does the drag end.
      setTimeout(endPaneDrag, 0);
      const swallow = (click: MouseEvent) => {
        click.stopPropagation();
        click.preventDefault();
        window.removeEventListener("click", swallow, true);
      };
      window.addEventListener("click", swallow, true);
      // The click, when there is one, comes right after the release; never eat a later one.
      setTimeout(() => window.removeEventListener("click", swallow, true), 0);
    };
    const detach = () => {
      window.removeEventListener("mousemove", onMove, true);
      window.removeEventListener("mouseup", onUp, true);
      restoreCursor?.();
      restoreCursor = null;
      stop.current = null;
    };
    window.addEventListener("mousemove", onMove, true);
    window.addEventListener("mouseup", onUp, true);
    stop.current = detach;
  };
}
