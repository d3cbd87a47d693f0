// The open wheel's rotation: scrolling with a delayed snap, pointer drags followed on the whole
// window, and the flag that tells a drag from a click.
import { useCallback, useEffect, useRef, useState, type PointerEvent, type WheelEvent } from "react";
import { listenWindow } from "@/kit/events";
import {
  DRAG_THRESHOLD,
  SNAP_DELAY_MS,
  draggedRotation,
  scrolledRotation,
  snappedRotation,
} from "./wheelGeometry";

export interface WheelSpin {
  rotation: number;
  dragging: boolean;
  setRotation(rotation: number): void;
  /** The current or last gesture was a drag; clicks are then ignored. */
  wasDragged(): boolean;
  onWheel(event: WheelEvent): void;
  onPointerDown(event: PointerEvent): void;
}

export function useWheelSpin(count: number): WheelSpin {
  const [rotation, setRotationState] = useState(0);
  const [dragging, setDragging] = useState(false);
  const moved = useRef(false);
  const lastY = useRef(0);
  const snapTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const countRef = useRef(count);
  countRef.current = count;

  const cancelSnap = useCallback(() => {
    if (snapTimer.current !== null) clearTimeout(snapTimer.current);
    snapTimer.current = null;
  }, []);
  useEffect(() => cancelSnap, [cancelSnap]);

  const setRotation = useCallback(
    (value: number) => {
      cancelSnap();
      setRotationState(value);
    },
    [cancelSnap],
  );

  const snap = useCallback(() => {
    setRotationState((current) => snappedRotation(current, countRef.current));
  }, []);

  const onWheel = useCallback(
    (event: WheelEvent) => {
      const deltaY = event.deltaY;
      setRotationState((current) => scrolledRotation(current, deltaY, countRef.current));
      cancelSnap();
      snapTimer.current = setTimeout(() => {
        snapTimer.current = null;
        snap();
      }, SNAP_DELAY_MS);
    },
    [cancelSnap, snap],
  );

  const onPointerDown = useCallback(
    (event: PointerEvent) => {
      if (event.button !== 0) return;
      // A snap still pending from a scroll would jump the wheel under the pointer.
      cancelSnap();
      moved.current = false;
      lastY.current = event.clientY;
      setDragging(true);
    },
    [cancelSnap],
  );

  useEffect(() => {
    if (!dragging) return;
    const move = (event: globalThis.PointerEvent) => {
      const dy = event.clientY - lastY.current;
      if (Math.abs(dy) > DRAG_THRESHOLD) moved.current = true;
      lastY.current = event.clientY;
      setRotationState((current) => draggedRotation(current, dy, countRef.current));
    };
    const end = () => {
      setDragging(false);
      snap();
    };
    const unlisten = [
      listenWindow("pointermove", move),
      listenWindow("pointerup", end),
      listenWindow("pointercancel", end),
    ];
    return () => unlisten.forEach((each) => each());
  }, [dragging, snap]);

  const wasDragged = useCallback(() => moved.current, []);
  return { rotation, dragging, setRotation, wasDragged, onWheel, onPointerDown };
}
