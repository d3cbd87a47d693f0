// Files dropped onto the desktop window, as the shell reports them.
import { listen } from "./index";

export interface FileDrop {
  paths: string[];
  /** In CSS pixels of the page. */
  position: { x: number; y: number };
}

function fileDropOf(payload: unknown): FileDrop | null {
  if (!payload || typeof payload !== "object") return null;
  const { paths, position } = payload as { paths?: unknown; position?: { x?: unknown; y?: unknown } };
  if (!Array.isArray(paths) || !position || typeof position.x !== "number" || typeof position.y !== "number") return null;
  return { paths: paths.filter((path): path is string => typeof path === "string"), position: { x: position.x, y: position.y } };
}

/** Calls `handler` for every file drop until the returned function is called. */
export function subscribeFileDrops(handler: (drop: FileDrop) => void): () => void {
  return listen("shell:drag-drop", (payload) => {
    const drop = fileDropOf(payload);
    if (drop) handler(drop);
  });
}
