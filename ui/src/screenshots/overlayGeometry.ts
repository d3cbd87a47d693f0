// The region-selection overlay's numbers: the monitor it was opened for (from the page's
// query), the dragged rectangle, and where its size label goes.

export interface MonitorInfo {
  offsetX: number;
  offsetY: number;
  monitorWidth: number;
  monitorHeight: number;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The monitor from the query, or null when a value is missing, not finite, or a size is not positive. */
export function monitorFromQuery(search: string): MonitorInfo | null {
  const query = new URLSearchParams(search);
  const read = (key: string) => {
    const text = query.get(key);
    return text === null || text.trim() === "" ? NaN : Number(text);
  };
  const info = {
    offsetX: read("offsetX"),
    offsetY: read("offsetY"),
    monitorWidth: read("monitorWidth"),
    monitorHeight: read("monitorHeight"),
  };
  if (!Object.values(info).every(Number.isFinite)) return null;
  if (info.monitorWidth <= 0 || info.monitorHeight <= 0) return null;
  return info;
}

/** The rectangle between two points, whichever way it was dragged. */
export function rectBetween(ax: number, ay: number, bx: number, by: number): Rect {
  return { x: Math.min(ax, bx), y: Math.min(ay, by), width: Math.abs(bx - ax), height: Math.abs(by - ay) };
}

/** Too small to send: narrower or lower than 5 units. */
export function isTooSmall(rect: Rect): boolean {
  return rect.width < 5 || rect.height < 5;
}

/** "W × H" in physical pixels: the canvas size scaled by monitor over canvas (1 without a monitor). */
export function sizeLabel(rect: Rect, canvasWidth: number, canvasHeight: number, monitor: MonitorInfo | null): string {
  const sx = monitor && canvasWidth > 0 ? monitor.monitorWidth / canvasWidth : 1;
  const sy = monitor && canvasHeight > 0 ? monitor.monitorHeight / canvasHeight : 1;
  return `${Math.round(rect.width * sx)} × ${Math.round(rect.height * sy)}`;
}

export interface LabelBox {
  /** Text baseline. */
  baseline: number;
  boxX: number;
  boxY: number;
  boxWidth: number;
  boxHeight: number;
  textX: number;
}

/** Above the rectangle when its top is more than 24 units down, else below it. */
export function labelBox(rect: Rect, textWidth: number): LabelBox {
  const baseline = rect.y > 24 ? rect.y - 6 : rect.y + rect.height + 16;
  return { baseline, boxX: rect.x, boxY: baseline - 14, boxWidth: textWidth + 8, boxHeight: 18, textX: rect.x + 4 };
}
