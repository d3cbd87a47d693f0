// The one font size shared by every terminal, kept in the store.
import { storeGet, storeSet } from "@/store/storeCache";

export const DEFAULT_TERMINAL_FONT_SIZE = 13;
export const MIN_TERMINAL_FONT_SIZE = 8;
export const MAX_TERMINAL_FONT_SIZE = 28;
export const TERMINAL_FONT_SIZE_KEY = "brambleyard-terminal-fontsize";

export function clampTerminalFontSize(n: unknown): number {
  if (typeof n !== "number" || !Number.isFinite(n)) return DEFAULT_TERMINAL_FONT_SIZE;
  return Math.min(MAX_TERMINAL_FONT_SIZE, Math.max(MIN_TERMINAL_FONT_SIZE, Math.round(n)));
}

export function readTerminalFontSize(): number {
  const stored = storeGet(TERMINAL_FONT_SIZE_KEY);
  return stored === null ? DEFAULT_TERMINAL_FONT_SIZE : clampTerminalFontSize(stored);
}

export function saveTerminalFontSize(n: number): number {
  const size = clampTerminalFontSize(n);
  storeSet(TERMINAL_FONT_SIZE_KEY, size);
  return size;
}
