// The pointer drag of a text onto a terminal pane (file-tree rows, screenshots): one per page.
// Panes are found through the data-pane-id attribute of their root element.

type Listener = () => void;

let payload: string | null = null;
let hoveredPaneId: string | null = null;
const listeners = new Set<Listener>();

function notify(): void {
  for (const listener of [...listeners]) listener();
}

/** The id of the pane whose root element holds the given element, or null. */
export function paneIdAt(element: Element | null): string | null {
  return element?.closest("[data-pane-id]")?.getAttribute("data-pane-id") ?? null;
}

/** The root element of the pane shown at a point of the page, or null. */
export function paneElementAtPoint(x: number, y: number): Element | null {
  return document.elementFromPoint(x, y)?.closest("[data-pane-id]") ?? null;
}

/** The id of the pane shown at a point of the page, or null. */
export function paneIdAtPoint(x: number, y: number): string | null {
  return paneIdAt(document.elementFromPoint(x, y));
}

function onMouseMove(event: MouseEvent): void {
  const paneId = paneIdAtPoint(event.clientX, event.clientY);
  if (paneId === hoveredPaneId) return;
  hoveredPaneId = paneId;
  notify();
}

export function beginPaneDrag(text: string): void {
  payload = text;
  hoveredPaneId = null;
  document.addEventListener("mousemove", onMouseMove, true);
  notify();
}

export function endPaneDrag(): void {
  payload = null;
  hoveredPaneId = null;
  document.removeEventListener("mousemove", onMouseMove, true);
  notify();
}

export function currentPaneDragPayload(): string | null {
  return payload;
}

export function hoveredDragPaneId(): string | null {
  return hoveredPaneId;
}

export function subscribePaneDrag(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
