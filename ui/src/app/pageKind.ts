// What a load of the page shows, from its address; read before React is loaded.
export function isScreenshotOverlay(search: string): boolean {
  return new URLSearchParams(search).get("overlay") === "screenshot";
}
