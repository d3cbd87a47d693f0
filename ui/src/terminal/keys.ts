// What a key press means to a terminal before the widget sees it: the font size, copy and paste
// with Ctrl or Cmd, and the keys every Linux terminal takes (Ctrl+Shift+C and V, Shift+Insert for
// the primary selection, Shift+PageUp and PageDown through the scrollback).
import type { ClipboardSelection } from "@/ipc/clipboard";
import { DEFAULT_TERMINAL_FONT_SIZE } from "./fontSize";

export type TerminalKeyAction =
  | { kind: "fontSize"; size: number }
  | { kind: "copy" }
  | { kind: "paste"; from: ClipboardSelection }
  | { kind: "scroll"; pages: number }
  | { kind: "none" };

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const NONE: TerminalKeyAction = { kind: "none" };

/** The action of a key-down; "none" lets the widget handle it (Ctrl-C without a selection included). */
export function terminalKeyAction(event: KeyLike, currentSize: number, hasSelection: boolean): TerminalKeyAction {
  if (event.altKey) return NONE;
  if (!(event.ctrlKey || event.metaKey)) {
    if (!event.shiftKey) return NONE;
    if (event.key === "Insert") return { kind: "paste", from: "primary" };
    if (event.key === "PageUp") return { kind: "scroll", pages: -1 };
    if (event.key === "PageDown") return { kind: "scroll", pages: 1 };
    return NONE;
  }
  // Shift or Caps Lock turn the letters into capitals: Ctrl+Shift+C is still "c".
  switch (event.key.length === 1 ? event.key.toLowerCase() : event.key) {
    case "+":
    case "=":
      return { kind: "fontSize", size: currentSize + 1 };
    case "-":
    case "_":
      return { kind: "fontSize", size: currentSize - 1 };
    case "0":
      return { kind: "fontSize", size: DEFAULT_TERMINAL_FONT_SIZE };
    case "c":
      return hasSelection ? { kind: "copy" } : NONE;
    case "v":
      return { kind: "paste", from: "clipboard" };
    default:
      return NONE;
  }
}
