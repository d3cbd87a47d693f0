// Commands and events of the screen capture and the screenshot library.
import { invoke, listen } from "./index";

export interface ScreenshotInfo {
  path: string;
  filename: string;
  /** Modification time, milliseconds since the epoch. */
  created_at: number;
}

export interface RegionSelection {
  offsetX: number;
  offsetY: number;
  monitorWidth: number;
  monitorHeight: number;
  canvasWidth: number;
  canvasHeight: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Opens the region picker over every monitor. */
export function prepareRegionScreenshot(): Promise<void> {
  return invoke<void>("prepare_region_screenshot");
}

/** Closes the overlays and captures the region; answers the saved file's path. */
export function saveRegionScreenshot(selection: RegionSelection): Promise<string> {
  return invoke<string>("save_region_screenshot", { selection: { ...selection } });
}

export function cancelRegionScreenshot(): Promise<void> {
  return invoke<void>("cancel_region_screenshot");
}

export function listScreenshots(): Promise<ScreenshotInfo[]> {
  return invoke<ScreenshotInfo[]>("list_screenshots");
}

export function getScreenshotsSize(): Promise<number> {
  return invoke<number>("get_screenshots_size");
}

export function screenshotDataUrl(path: string): Promise<string> {
  return invoke<string>("screenshot_data_url", { path });
}

export function saveAnnotatedScreenshot(path: string, dataUrl: string): Promise<void> {
  return invoke<void>("save_annotated_screenshot", { path, dataUrl });
}

export function deleteScreenshot(path: string): Promise<void> {
  return invoke<void>("delete_screenshot", { path });
}

export function openScreenshotsFolder(): Promise<void> {
  return invoke<void>("open_screenshots_folder");
}

/** A capture was written: the payload is its path. */
export function onScreenshotSaved(handler: (path: string) => void): () => void {
  return listen<string>("screenshot-saved", handler);
}

export function onScreenshotCancelled(handler: () => void): () => void {
  return listen<null>("screenshot-cancelled", () => handler());
}

/** A capture failed after the selection: the payload is the error text. */
export function onScreenshotFailed(handler: (message: string) => void): () => void {
  return listen<string>("screenshot-failed", (payload) => handler(String(payload)));
}
