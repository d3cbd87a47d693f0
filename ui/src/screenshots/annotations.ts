// Annotations drawn over a screenshot: their kinds, when a drawn shape is kept, and drawing.

export type Tool = "pen" | "rect" | "ellipse" | "text";
export const COLOURS = ["#22c55e", "#ef4444", "#eab308", "#3b82f6", "#ffffff", "#0f172a"] as const;
export const SIZES = [3, 5, 9] as const;

export interface Point {
  x: number;
  y: number;
}

export type Annotation =
  | { kind: "stroke"; colour: string; width: number; points: Point[] }
  | { kind: "rect" | "ellipse"; colour: string; width: number; from: Point; to: Point }
  | { kind: "text"; colour: string; size: number; at: Point; text: string };

/** Text size in canvas pixels for a chosen size: 14 + 4 × size CSS pixels, times the scale. */
export function textSize(size: number, scale: number): number {
  return (14 + 4 * size) * scale;
}

/** A rectangle or ellipse is kept only when its corners differ by more than 2 pixels. */
export function keepsShape(annotation: Annotation): boolean {
  if (annotation.kind !== "rect" && annotation.kind !== "ellipse") return true;
  return Math.abs(annotation.to.x - annotation.from.x) > 2 || Math.abs(annotation.to.y - annotation.from.y) > 2;
}

/** A text annotation for the entry, or null when it is blank. */
export function textAnnotation(text: string, at: Point, colour: string, size: number): Annotation | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : { kind: "text", colour, size, at, text: trimmed };
}

export function textFont(size: number): string {
  return "bold " + size + "px Inter, system-ui, sans-serif";
}

export function drawAnnotation(context: CanvasRenderingContext2D, annotation: Annotation): void {
  context.save();
  if (annotation.kind === "text") {
    context.font = textFont(annotation.size);
    context.textBaseline = "top";
    context.lineJoin = "round";
    context.strokeStyle = "rgba(0,0,0,0.6)";
    context.lineWidth = Math.max(2, annotation.size / 8);
    context.strokeText(annotation.text, annotation.at.x, annotation.at.y);
    context.fillStyle = annotation.colour;
    context.fillText(annotation.text, annotation.at.x, annotation.at.y);
    context.restore();
    return;
  }
  context.strokeStyle = annotation.colour;
  context.lineWidth = annotation.width;
  context.lineCap = "round";
  context.lineJoin = "round";
  context.beginPath();
  if (annotation.kind === "stroke") {
    const [first, ...rest] = annotation.points;
    if (first) {
      context.moveTo(first.x, first.y);
      // One point still shows: a tiny segment with round caps is a dot.
      if (rest.length === 0) context.lineTo(first.x + 0.1, first.y);
      for (const point of rest) context.lineTo(point.x, point.y);
    }
  } else if (annotation.kind === "rect") {
    context.rect(annotation.from.x, annotation.from.y, annotation.to.x - annotation.from.x, annotation.to.y - annotation.from.y);
  } else {
    const cx = (annotation.from.x + annotation.to.x) / 2;
    const cy = (annotation.from.y + annotation.to.y) / 2;
    context.ellipse(cx, cy, Math.abs(annotation.to.x - annotation.from.x) / 2, Math.abs(annotation.to.y - annotation.from.y) / 2, 0, 0, Math.PI * 2);
  }
  context.stroke();
  context.restore();
}
