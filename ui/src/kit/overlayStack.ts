// How many of the kit's dialogs and menus are open right now. Views that draw native content
// above the page (the browser tool's child web view) hide it while any of them is open.
import { useEffect, useSyncExternalStore } from "react";

let openCount = 0;
const listeners = new Set<() => void>();

function change(delta: number): void {
  openCount += delta;
  for (const listener of [...listeners]) listener();
}

/** Counts one overlay from now until the returned function is called (once). */
export function registerOverlay(): () => void {
  change(1);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    change(-1);
  };
}

export function openOverlayCount(): number {
  return openCount;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** True while any kit dialog or menu is open. */
export function useKitOverlayOpen(): boolean {
  return useSyncExternalStore(subscribe, () => openCount > 0);
}

/** Rendered inside an overlay's content, which exists only while the overlay is open. */
export function OverlayMark(): null {
  useEffect(() => registerOverlay(), []);
  return null;
}
