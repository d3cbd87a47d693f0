// The loading line's made-up progress: the page's real load events are not observed, so the line
// climbs quickly, slows, and waits at a cap until the load is called finished.

export const PROGRESS_START = 5;
export const PROGRESS_CAP = 82;
export const PROGRESS_TICK_MS = 100;
/** A load counts as finished this long after it started. */
export const PROGRESS_FINISH_MS = 3000;
/** The full line stays this long before it goes. */
export const PROGRESS_LINGER_MS = 280;

/** The value one tick after `value`; `random` is in [0, 1). */
export function nextProgress(value: number, random: number): number {
  const step = value < 50 ? 6 : value < 75 ? 2 : 0.4;
  return Math.min(PROGRESS_CAP, value + step + random * 2);
}
