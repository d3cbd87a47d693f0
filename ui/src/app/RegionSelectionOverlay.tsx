// The page of every screenshot overlay window: a veil over the monitor, a dragged rectangle cut
// out of it with its size in physical pixels, and the capture request on release.
import { useCallback, useEffect, useRef } from "react";
import { cancelRegionScreenshot, saveRegionScreenshot } from "@/ipc/screenshot";
import {
  isTooSmall,
  labelBox,
  monitorFromQuery,
  rectBetween,
  sizeLabel,
  type Rect,
} from "@/screenshots/overlayGeometry";

const PAGE_STYLE = "html,body{margin:0;padding:0;background:transparent;overflow:hidden}";
const GREEN = "#22c55e";

export function RegionSelectionOverlay() {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const monitor = useRef(monitorFromQuery(window.location.search));
  const drag = useRef<{ startX: number; startY: number; rect: Rect } | null>(null);
  const saving = useRef(false);

  const draw = useCallback(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context) return;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = saving.current ? "rgba(0,0,0,0.18)" : "rgba(0,0,0,0.42)";
    context.fillRect(0, 0, canvas.width, canvas.height);
    const rect = drag.current?.rect;
    if (saving.current || !rect || rect.width < 1 || rect.height < 1) return;
    context.clearRect(rect.x, rect.y, rect.width, rect.height);
    context.strokeStyle = GREEN;
    context.lineWidth = 2;
    context.strokeRect(rect.x, rect.y, rect.width, rect.height);
    const text = sizeLabel(rect, canvas.width, canvas.height, monitor.current);
    context.font = "bold 11px monospace";
    const box = labelBox(rect, context.measureText(text).width);
    context.fillStyle = GREEN;
    context.fillRect(box.boxX, box.boxY, box.boxWidth, box.boxHeight);
    context.fillStyle = "#ffffff";
    context.fillText(text, box.textX, box.baseline);
  }, []);

  useEffect(() => {
    const style = document.createElement("style");
    style.textContent = PAGE_STYLE;
    document.head.appendChild(style);
    const canvas = canvasRef.current;
    if (canvas) {
      canvas.width = window.innerWidth;
      canvas.height = window.innerHeight;
    }
    draw();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || saving.current) return;
      void cancelRegionScreenshot().catch(() => {});
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      style.remove();
    };
  }, [draw]);

  const point = (event: React.PointerEvent<HTMLCanvasElement>) => {
    const canvas = event.currentTarget;
    const bounds = canvas.getBoundingClientRect();
    const x = Math.min(Math.max(event.clientX - bounds.left, 0), canvas.width);
    const y = Math.min(Math.max(event.clientY - bounds.top, 0), canvas.height);
    return { x, y };
  };

  const onPointerDown = (event: React.PointerEvent<HTMLCanvasElement>) => {
    if (saving.current) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const { x, y } = point(event);
    drag.current = { startX: x, startY: y, rect: { x, y, width: 0, height: 0 } };
    draw();
  };

  const onPointerMove = (event: React.PointerEvent<HTMLCanvasElement>) => {
    const current = drag.current;
    if (!current || saving.current) return;
    const { x, y } = point(event);
    current.rect = rectBetween(current.startX, current.startY, x, y);
    draw();
  };

  const onPointerUp = (event: React.PointerEvent<HTMLCanvasElement>) => {
    const current = drag.current;
    if (!current || saving.current) return;
    const { x, y } = point(event);
    const rect = rectBetween(current.startX, current.startY, x, y);
    drag.current = null;
    if (isTooSmall(rect)) {
      draw();
      return;
    }
    const canvas = event.currentTarget;
    saving.current = true;
    draw();
    const info = monitor.current ?? { offsetX: 0, offsetY: 0, monitorWidth: canvas.width, monitorHeight: canvas.height };
    saveRegionScreenshot({
      ...info,
      canvasWidth: canvas.width,
      canvasHeight: canvas.height,
      ...rect,
    }).catch(() => {
      saving.current = false;
      draw();
    });
  };

  const onPointerCancel = () => {
    drag.current = null;
    draw();
  };

  return (
    <canvas
      ref={canvasRef}
      data-testid="region-overlay"
      className="block h-screen w-screen cursor-crosshair select-none"
      style={{ cursor: "crosshair", userSelect: "none" }}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={onPointerCancel}
    />
  );
}
