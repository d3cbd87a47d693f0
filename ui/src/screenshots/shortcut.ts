// The capture shortcut: its stored text ("CommandOrControl+Shift+S"), the label shown for it,
// matching a key press in the page, and recording one in the settings field.
import { loadAppData } from "@/ipc/app-data";

export const SHORTCUT_KEY = "screenshot-shortcut";
export const DEFAULT_SHORTCUT = "CommandOrControl+Shift+S";
/** Window event announcing a saved shortcut; its detail is the new text. */
export const SHORTCUT_CHANGED_EVENT = "screenshot-shortcut-changed";

/** The stored shortcut, or the default when none is stored or it cannot be read. */
export async function loadShortcut(): Promise<string> {
  try {
    return (await loadAppData(SHORTCUT_KEY)) ?? DEFAULT_SHORTCUT;
  } catch {
    return DEFAULT_SHORTCUT;
  }
}

export function shortcutLabel(shortcut: string): string {
  return shortcut
    .split("+")
    .map((part) => (part === "CommandOrControl" ? "Ctrl" : part))
    .join("+");
}

interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function matchesShortcut(shortcut: string, event: KeyLike): boolean {
  const parts = shortcut.split("+");
  if (parts.includes("CommandOrControl") !== (event.ctrlKey || event.metaKey)) return false;
  if (parts.includes("Shift") !== event.shiftKey) return false;
  if (parts.includes("Alt") !== event.altKey) return false;
  const last = parts[parts.length - 1] ?? "";
  if (last === "Space") return event.code === "Space";
  if (last.length === 1) return last === event.key.toUpperCase();
  return last === event.key;
}

const MODIFIER_KEYS = new Set(["Control", "Shift", "Alt", "Meta", "CapsLock", "NumLock", "ScrollLock"]);

/** The shortcut text a key press in the settings field records, or null for a lone modifier. */
export function recordShortcut(event: KeyLike): string | null {
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push("CommandOrControl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  if (!MODIFIER_KEYS.has(event.key)) {
    if (event.key === " " || event.code === "Space") parts.push("Space");
    else if (event.key.length === 1) parts.push(event.key.toUpperCase());
    else parts.push(event.key);
  }
  return parts.length > 1 ? parts.join("+") : null;
}
