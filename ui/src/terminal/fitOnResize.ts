// Keeps a terminal widget fitted to its element: once on the next frame, then on every resize.

/** Calls `fit` on the next frame and after each resize of `element`; returns the stop function. */
export function fitOnResize(element: HTMLElement, fit: () => void): () => void {
  let frame: number | null = null;
  const fitSoon = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    frame = requestAnimationFrame(() => {
      frame = null;
      // A hidden element has no size; fitting to it would squeeze the widget to two columns.
      if (element.clientWidth === 0 || element.clientHeight === 0) return;
      try {
        fit();
      } catch {
        // An element that is not laid out yet has nothing to fit to.
      }
    });
  };
  fitSoon();
  const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fitSoon);
  observer?.observe(element);
  return () => {
    observer?.disconnect();
    if (frame !== null) cancelAnimationFrame(frame);
  };
}
