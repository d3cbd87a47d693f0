// What a key press with Ctrl or Cmd means to a terminal before the widget sees it.
import { DEFAULT_TERMINAL_FONT_SIZE } from "./fontSize";

export type TerminalKeyAction =
  | { kind: "fontSize"; size: number }
  | { kind: "copy" }
  | { kind: "paste" }
  | { kind: "none" };

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** The action of a key-down; "none" lets the widget handle it (Ctrl-C without a selection included). */
export function terminalKeyAction(event: KeyLike, currentSize: number, hasSelection: boolean): TerminalKeyAction {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return { kind: "none" };
  switch (event.key) {
    case "+":
    case "=":
      return { kind: "fontSize", size: currentSize + 1 };
    case "-":
    case "_":
      return { kind: "fontSize", size: currentSize - 1 };
    case "0":
      return { kind: "fontSize", size: DEFAULT_TERMINAL_FONT_SIZE };
    case "c":
      return hasSelection ? { kind: "copy" } : { kind: "none" };
    case "v":
      return { kind: "paste" };
    default:
      return { kind: "none" };
  }
}
