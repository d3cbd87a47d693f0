// Keeps a terminal widget fitted to its element: once on the next frame, then on every resize.

/** Calls `fit` on the next frame and after each resize of `element`; returns the stop function. */
export function fitOnResize(element: HTMLElement, fit: () => void): () => void {
  let frame: number | null = null;
  const fitNow = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = null;
    // A hidden element has no size; fitting to it would squeeze the widget to two columns.
    if (element.clientWidth === 0 || element.clientHeight === 0) return;
    try {
      fit();
    } catch {
      // An element that is not laid out yet has nothing to fit to.
    }
  };
  frame = requestAnimationFrame(fitNow);
  // The observer reports after layout and before paint, so fitting there gives the widget and its
  // terminal the new size in the frame that shows it; a fit deferred to a later frame would be
  // put off again by every step of a window being dragged larger.
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fitNow);
  observer?.observe(element);
  return () => {
    observer?.disconnect();
    if (frame !== null) cancelAnimationFrame(frame);
  };
}
