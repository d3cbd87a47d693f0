// The desktop shell's native folder picker. Outside the shell there is none, and the folder
// field is the only way in.
import { invoke, isDesktopShell } from "./index";

/** Whether a native picker can be offered at all. */
export function canPickFolder(): boolean {
  return isDesktopShell();
}

/** The chosen folder, or null when the user cancelled or no picker exists; rejects when the picker fails. */
export async function pickFolder(): Promise<string | null> {
  if (!isDesktopShell()) return null;
  const result = await invoke<unknown>("shell:dialog.open", { options: { directory: true, multiple: false } });
  const path = Array.isArray(result) ? result[0] : result;
  return typeof path === "string" && path !== "" ? path : null;
}
