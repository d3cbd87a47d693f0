// Joins class names and lets the later of two conflicting utility classes win, so a caller's
// className overrides a kit default.
import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

export type { ClassValue };

export function mergeClassNames(...values: ClassValue[]): string {
  return twMerge(clsx(values));
}

/** Builds the merger's tables, which its first call does (tens of milliseconds on a cold page). */
export function prepareClassNames(): void {
  twMerge("");
}
