// The text to paste into a terminal: the clipboard's, or the primary selection's (the text last
// selected anywhere on the display). The desktop shell reads both through the system, since the
// web view's own clipboard read gives nothing and a page has no primary selection; in a plain
// browser the page's own read stands in for the clipboard.
import { invoke, isDesktopShell } from "./index";

export type ClipboardSelection = "clipboard" | "primary";

/** The selection's text; empty when it holds none or cannot be read. */
export async function readClipboardText(selection: ClipboardSelection): Promise<string> {
  try {
    if (isDesktopShell()) return (await invoke<string>("shell:clipboard.read_text", { selection })) ?? "";
    if (selection === "clipboard" && navigator.clipboard) return await navigator.clipboard.readText();
  } catch (error) {
    console.warn(`[clipboard] could not read the ${selection}:`, error);
  }
  return "";
}
