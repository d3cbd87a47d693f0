// The bar between the two halves of a split; dragging it reports pixel deltas.
import { useEffect, useRef, useState } from "react";
import { listenDocument } from "@/kit/events";
import type { SplitDirection } from "@/panes/paneTree";

export interface PaneDividerProps {
  direction: SplitDirection;
  onDelta: (pixels: number) => void;
}

export function PaneDivider({ direction, onDelta }: PaneDividerProps) {
  const [dragging, setDragging] = useState(false);
  const last = useRef(0);
  const onDeltaRef = useRef(onDelta);
  onDeltaRef.current = onDelta;
  const horizontal = direction === "h";

  useEffect(() => {
    if (!dragging) return;
    const move = (event: MouseEvent) => {
      const position = horizontal ? event.clientX : event.clientY;
      const delta = position - last.current;
      last.current = position;
      if (delta !== 0) onDeltaRef.current(delta);
    };
    const up = () => setDragging(false);
    const stopMove = listenDocument("mousemove", move);
    const stopUp = listenDocument("mouseup", up);
    return () => {
      stopMove();
      stopUp();
    };
  }, [dragging, horizontal]);

  const cursor = horizontal ? "cursor-col-resize" : "cursor-row-resize";
  return (
    <>
      <div
        role="separator"
        aria-orientation={horizontal ? "vertical" : "horizontal"}
        className={`shrink-0 bg-neutral-800 transition-colors hover:bg-neutral-600 ${cursor} ${
          horizontal ? "w-[2px] hover:w-[3px]" : "h-[2px] hover:h-[3px]"
        }`}
        onMouseDown={(event) => {
          event.preventDefault();
          last.current = horizontal ? event.clientX : event.clientY;
          setDragging(true);
        }}
      />
      {dragging && <div className={`fixed inset-0 z-50 ${cursor}`} />}
    </>
  );
}
