// A full-window editor that draws strokes, rectangles, ellipses and text over a screenshot and
// saves the result back over the file.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { Circle, Loader2, Pencil, Square, Type } from "lucide-react";
import { saveAnnotatedScreenshot } from "@/ipc/screenshot";
import {
  COLOURS,
  SIZES,
  drawAnnotation,
  keepsShape,
  textAnnotation,
  textFont,
  textSize,
  type Annotation,
  type Point,
  type Tool,
} from "./annotations";
import { useScreenshotImage } from "./useScreenshotPicture";

interface TextEntry {
  at: Point;
  screen: Point;
  text: string;
}

const TOOLS: { tool: Tool; title: string; Icon: typeof Pencil }[] = [
  { tool: "pen", title: "Draw", Icon: Pencil },
  { tool: "rect", title: "Rectangle", Icon: Square },
  { tool: "ellipse", title: "Circle", Icon: Circle },
  { tool: "text", title: "Text", Icon: Type },
];

function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

export default function AnnotationEditor({
  path,
  onClose,
  onSaved,
}: {
  path: string;
  onClose: () => void;
  onSaved: () => void;
}) {
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const image = useScreenshotImage(path, onClose);
  const loaded = image !== null;
  const [tool, setTool] = useState<Tool>("pen");
  const [colour, setColour] = useState<string>(COLOURS[0]);
  const [size, setSize] = useState<number>(5);
  const [annotations, setAnnotations] = useState<Annotation[]>([]);
  const [drawing, setDrawing] = useState<Annotation | null>(null);
  const [entry, setEntry] = useState<TextEntry | null>(null);
  const [saving, setSaving] = useState(false);
  const textRef = useRef<HTMLInputElement | null>(null);

  const scale = () => {
    const canvas = canvasRef.current;
    const shown = canvas?.getBoundingClientRect().width ?? 0;
    return canvas && shown > 0 ? canvas.width / shown : 1;
  };

  useEffect(() => {
    (document.activeElement as HTMLElement | null)?.blur?.();
  }, [path]);

  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !image) return;
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
  }, [image]);

  const entryAnnotation = useCallback(
    (current: TextEntry | null) =>
      current ? textAnnotation(current.text, current.at, colour, textSize(size, scale())) : null,
    [colour, size],
  );

  useEffect(() => {
    const canvas = canvasRef.current;
    const context = canvas?.getContext("2d");
    if (!canvas || !context || !image) return;
    context.clearRect(0, 0, canvas.width, canvas.height);
    context.drawImage(image, 0, 0, canvas.width, canvas.height);
    for (const annotation of annotations) drawAnnotation(context, annotation);
    if (drawing) drawAnnotation(context, drawing);
    const typing = entryAnnotation(entry);
    if (typing) drawAnnotation(context, typing);
  }, [annotations, drawing, entry, image, entryAnnotation]);

  const commitEntry = useCallback(() => {
    const annotation = entryAnnotation(entry);
    if (annotation) setAnnotations((list) => [...list, annotation]);
    setEntry(null);
  }, [entry, entryAnnotation]);

  const toCanvas = (event: React.PointerEvent<HTMLCanvasElement>): Point => {
    const canvas = event.currentTarget;
    const bounds = canvas.getBoundingClientRect();
    const sx = bounds.width > 0 ? canvas.width / bounds.width : 1;
    const sy = bounds.height > 0 ? canvas.height / bounds.height : 1;
    return { x: (event.clientX - bounds.left) * sx, y: (event.clientY - bounds.top) * sy };
  };

  const onPointerDown = (event: React.PointerEvent<HTMLCanvasElement>) => {
    if (!loaded) return;
    const point = toCanvas(event);
    if (tool === "text") {
      commitEntry();
      setEntry({ at: point, screen: { x: event.clientX, y: event.clientY }, text: "" });
      setTimeout(() => textRef.current?.focus(), 20);
      return;
    }
    if (entry) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    const width = size * scale();
    setDrawing(
      tool === "pen"
        ? { kind: "stroke", colour, width, points: [point] }
        : { kind: tool, colour, width, from: point, to: point },
    );
  };

  const onPointerMove = (event: React.PointerEvent<HTMLCanvasElement>) => {
    if (!drawing) return;
    const point = toCanvas(event);
    setDrawing(
      drawing.kind === "stroke"
        ? { ...drawing, points: [...drawing.points, point] }
        : drawing.kind === "text"
          ? drawing
          : { ...drawing, to: point },
    );
  };

  const onPointerUp = () => {
    if (!drawing) return;
    if (keepsShape(drawing)) setAnnotations((list) => [...list, drawing]);
    setDrawing(null);
  };

  const chooseTool = (next: Tool) => {
    commitEntry();
    setTool(next);
  };

  const save = async () => {
    commitEntry();
    setSaving(true);
    await nextFrame();
    await nextFrame();
    const canvas = canvasRef.current;
    if (!canvas) return;
    try {
      await saveAnnotatedScreenshot(path, canvas.toDataURL("image/png"));
      onSaved();
      onClose();
    } catch {
      setSaving(false);
    }
  };

  const toolbarButton = (active: boolean) =>
    "flex size-8 items-center justify-center rounded-md border " +
    (active ? "border-green-500 bg-green-500/20" : "border-border hover:bg-accent");

  return (
    <div className="absolute inset-0 z-50 flex flex-col bg-black/90" data-testid="annotation-editor">
      <div className="flex items-center gap-2 border-b border-border bg-card px-3 py-2">
        {TOOLS.map(({ tool: each, title, Icon }) => (
          <button key={each} type="button" title={title} className={toolbarButton(tool === each)} onClick={() => chooseTool(each)}>
            <Icon className="size-4" />
          </button>
        ))}
        <span className="mx-1 h-6 w-px bg-border" />
        {COLOURS.map((each) => (
          <button
            key={each}
            type="button"
            title={each}
            className={"size-6 rounded-full border-2 " + (colour === each ? "border-white" : "border-transparent")}
            style={{ background: each }}
            onClick={() => setColour(each)}
          />
        ))}
        <span className="mx-1 h-6 w-px bg-border" />
        {SIZES.map((each) => (
          <button key={each} type="button" title={`Size ${each}`} className={toolbarButton(size === each)} onClick={() => setSize(each)}>
            <span className="rounded-full bg-foreground" style={{ width: each, height: each }} />
          </button>
        ))}
        <span className="mx-1 h-6 w-px bg-border" />
        <button
          type="button"
          className="rounded-md px-2 py-1 text-xs hover:bg-accent disabled:opacity-40"
          disabled={annotations.length === 0}
          onClick={() => setAnnotations((list) => list.slice(0, -1))}
        >
          Undo
        </button>
        <button
          type="button"
          className="rounded-md px-2 py-1 text-xs hover:bg-accent disabled:opacity-40"
          disabled={annotations.length === 0}
          onClick={() => setAnnotations([])}
        >
          Clear all annotations
        </button>
        <span className="flex-1" />
        <button type="button" className="rounded-md px-3 py-1 text-xs hover:bg-accent" onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          disabled={saving || !loaded}
          className="flex items-center gap-1 rounded-md bg-green-600 px-3 py-1 text-xs font-medium text-white disabled:opacity-60"
          onClick={() => void save()}
        >
          {saving && <Loader2 className="size-3 animate-spin" />}
          Save
        </button>
      </div>
      <div className="flex min-h-0 flex-1 items-center justify-center overflow-auto p-4">
        <canvas
          ref={canvasRef}
          data-testid="annotation-canvas"
          className="max-h-full max-w-full cursor-crosshair"
          style={{ visibility: loaded ? "visible" : "hidden" }}
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={onPointerUp}
        />
      </div>
      {entry && (
        <input
          ref={textRef}
          data-testid="annotation-text"
          className="absolute rounded border border-border bg-black/70 px-1 text-sm outline-none"
          style={{ left: entry.screen.x, top: entry.screen.y, color: colour, font: textFont(14 + 4 * size) }}
          placeholder="Type, then Enter…"
          value={entry.text}
          onChange={(event) => setEntry({ ...entry, text: event.target.value })}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === "Enter") commitEntry();
            else if (event.key === "Escape") setEntry(null);
          }}
        />
      )}
    </div>
  );
}
