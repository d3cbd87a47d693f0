// The shell's child web views of the application window, and scripts run in them. Positions and
// sizes are logical pixels of the window.
import { invoke } from "./index";

export interface WebviewBounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Resolves once the view exists; rejects with the shell's error text. */
export function createWebview(label: string, url: string, bounds: WebviewBounds): Promise<void> {
  return invoke<void>("shell:webview.create", { label, url, ...bounds });
}

/** Labels of every web view of the application, the application page's own included. */
export async function listWebviews(): Promise<{ label: string }[]> {
  const views = await invoke<unknown>("shell:webview.list");
  if (!Array.isArray(views)) return [];
  return views.filter(
    (view): view is { label: string } =>
      typeof view === "object" && view !== null && typeof (view as { label?: unknown }).label === "string",
  );
}

export function setWebviewPosition(label: string, x: number, y: number): Promise<void> {
  return invoke<void>("shell:webview.set_position", { label, x, y });
}

export function setWebviewSize(label: string, width: number, height: number): Promise<void> {
  return invoke<void>("shell:webview.set_size", { label, width, height });
}

export function closeWebview(label: string): Promise<void> {
  return invoke<void>("shell:webview.close", { label });
}

/** Runs a script in the view; its value is not returned. */
export function evalWebview(label: string, script: string): Promise<void> {
  return invoke<void>("eval_webview", { label, script });
}
