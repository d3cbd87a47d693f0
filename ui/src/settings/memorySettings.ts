// The file-size limit of the memory settings as the field saves it.
import { MEMORY_LIMITS } from "@/ipc/memory";

const { FILE_KB_MIN, FILE_KB_MAX } = MEMORY_LIMITS;

/** An empty field or 0 counts as the smallest limit; anything else is clamped into range. */
export function clampFileSizeKb(value: number): number {
  if (!Number.isFinite(value) || value === 0) return FILE_KB_MIN;
  return Math.min(FILE_KB_MAX, Math.max(FILE_KB_MIN, Math.round(value)));
}
