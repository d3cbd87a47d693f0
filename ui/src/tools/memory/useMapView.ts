// The map's view transform and its controls: zoom buttons and keys, the wheel around the
// pointer, background drags with the pointer captured, and a double click to reset.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import {
  INITIAL_VIEW,
  toViewUnits,
  wheelScale,
  ZOOM_STEP,
  zoomTo,
  type ViewTransform,
} from "./mapLayout";

/** Marks the elements a drag must not start from. */
export const MAP_NODE_ATTRIBUTE = "data-map-node";

export function useMapView() {
  const [view, setView] = useState<ViewTransform>(INITIAL_VIEW);
  const [svg, svgRef] = useState<SVGSVGElement | null>(null);
  const drag = useRef<{ pointerId: number; x: number; y: number } | null>(null);

  const zoomIn = useCallback(() => setView((current) => zoomTo(current, current.scale * ZOOM_STEP)), []);
  const zoomOut = useCallback(() => setView((current) => zoomTo(current, current.scale / ZOOM_STEP)), []);
  const reset = useCallback(() => setView(INITIAL_VIEW), []);

  // React's wheel listener is passive, and the page must not scroll while the map zooms.
  useEffect(() => {
    if (!svg) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const box = svg.getBoundingClientRect();
      const anchor = toViewUnits(event.clientX - box.left, event.clientY - box.top, box.width, box.height);
      setView((current) => zoomTo(current, wheelScale(current.scale, event.deltaY), anchor));
    };
    svg.addEventListener("wheel", onWheel, { passive: false });
    return () => svg.removeEventListener("wheel", onWheel);
  }, [svg]);

  const onPointerDown = useCallback((event: PointerEvent<SVGSVGElement>) => {
    if (event.button !== 0) return;
    if ((event.target as Element).closest(`[${MAP_NODE_ATTRIBUTE}]`)) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    drag.current = { pointerId: event.pointerId, x: event.clientX, y: event.clientY };
  }, []);

  const onPointerMove = useCallback((event: PointerEvent<SVGSVGElement>) => {
    const start = drag.current;
    if (!start || start.pointerId !== event.pointerId) return;
    const box = event.currentTarget.getBoundingClientRect();
    const moved = toViewUnits(event.clientX - start.x, event.clientY - start.y, box.width, box.height);
    drag.current = { ...start, x: event.clientX, y: event.clientY };
    setView((current) => ({ ...current, x: current.x + moved.x, y: current.y + moved.y }));
  }, []);

  const onPointerUp = useCallback((event: PointerEvent<SVGSVGElement>) => {
    if (drag.current?.pointerId !== event.pointerId) return;
    drag.current = null;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) {
      event.currentTarget.releasePointerCapture(event.pointerId);
    }
  }, []);

  const onKeyDown = useCallback(
    (event: KeyboardEvent<SVGSVGElement>) => {
      const action =
        event.key === "+" || event.key === "="
          ? zoomIn
          : event.key === "-"
            ? zoomOut
            : event.key === "0"
              ? reset
              : null;
      if (!action) return;
      event.preventDefault();
      action();
    },
    [zoomIn, zoomOut, reset],
  );

  return {
    view,
    svgRef,
    zoomIn,
    zoomOut,
    reset,
    handlers: {
      onPointerDown,
      onPointerMove,
      onPointerUp,
      onPointerCancel: onPointerUp,
      onDoubleClick: reset,
      onKeyDown,
    },
  };
}
