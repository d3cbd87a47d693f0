// Operations of the shell on the current window. Callers ignore their failures.
import { invoke } from "./index";

export function minimizeWindow(): Promise<void> {
  return invoke<void>("shell:window.minimize");
}

export function toggleMaximizeWindow(): Promise<void> {
  return invoke<void>("shell:window.toggle_maximize");
}

export function closeWindow(): Promise<void> {
  return invoke<void>("shell:window.close");
}

export function startWindowDragging(): Promise<void> {
  return invoke<void>("shell:window.start_dragging");
}

/** On: the platform's own title bar and frame. */
export function setWindowDecorations(value: boolean): Promise<void> {
  return invoke<void>("shell:window.set_decorations", { value });
}

export function setWindowFullscreen(value: boolean): Promise<void> {
  return invoke<void>("shell:window.set_fullscreen", { value });
}

export async function isWindowFullscreen(): Promise<boolean> {
  return (await invoke<boolean>("shell:window.is_fullscreen")) === true;
}
