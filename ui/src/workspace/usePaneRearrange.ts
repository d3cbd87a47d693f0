// Dragging a pane by its header onto another pane: tracks the pane and drop zone under the
// pointer and moves the pane on release.
import { useEffect, useRef, useState } from "react";
import { listenWindow } from "@/kit";
import { holdPageCursor } from "./pageCursor";
import { paneElementAtPoint } from "@/panes/paneDragStore";
import { dropZoneAt, type DropPosition } from "@/panes/paneTree";

export interface DropTarget {
  targetId: string;
  zone: DropPosition;
}

export function dropTargetAt(x: number, y: number, draggedId: string): DropTarget | null {
  const pane = paneElementAtPoint(x, y);
  const targetId = pane?.getAttribute("data-pane-id");
  if (!pane || !targetId || targetId === draggedId) return null;
  const rect = pane.getBoundingClientRect();
  const fx = rect.width > 0 ? (x - rect.left) / rect.width : 0.5;
  const fy = rect.height > 0 ? (y - rect.top) / rect.height : 0.5;
  return { targetId, zone: dropZoneAt(fx, fy) };
}

export function usePaneRearrange(move: (draggedId: string, targetId: string, zone: DropPosition) => void) {
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const [dragOver, setDragOver] = useState<DropTarget | null>(null);
  const target = useRef<DropTarget | null>(null);
  const moveRef = useRef(move);
  moveRef.current = move;

  useEffect(() => {
    if (!draggingId) return;
    const restoreCursor = holdPageCursor("grabbing");
    const setTarget = (next: DropTarget | null) => {
      const same = next?.targetId === target.current?.targetId && next?.zone === target.current?.zone;
      target.current = next;
      if (!same) setDragOver(next);
    };
    const stopMove = listenWindow("mousemove", (event) => setTarget(dropTargetAt(event.clientX, event.clientY, draggingId)));
    const stopUp = listenWindow("mouseup", () => {
      const drop = target.current;
      if (drop) moveRef.current(draggingId, drop.targetId, drop.zone);
      setTarget(null);
      setDraggingId(null);
    });
    return () => {
      stopMove();
      stopUp();
      restoreCursor();
      target.current = null;
    };
  }, [draggingId]);

  return { draggingId, dragOver, beginDrag: setDraggingId };
}
