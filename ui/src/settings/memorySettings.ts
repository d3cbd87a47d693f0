// The file-size limit of the memory settings as the field saves it.
export const MIN_FILE_SIZE_KB = 64;
export const MAX_FILE_SIZE_KB = 10240;

/** An empty field or 0 counts as the smallest limit; anything else is clamped into range. */
export function clampFileSizeKb(value: number): number {
  if (!Number.isFinite(value) || value === 0) return MIN_FILE_SIZE_KB;
  return Math.min(MAX_FILE_SIZE_KB, Math.max(MIN_FILE_SIZE_KB, Math.round(value)));
}
