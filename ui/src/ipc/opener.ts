// Web links handed to the system's default handler through the desktop shell's opener; the
// main view itself never opens new windows.
import { invoke, isDesktopShell } from "./index";

/** Opens an http(s) address outside the app; other schemes are ignored. */
export async function openUrl(url: string): Promise<void> {
  if (!/^https?:\/\//i.test(url)) return;
  if (isDesktopShell()) {
    try {
      await invoke<void>("shell:opener.open_url", { url });
    } catch (error) {
      console.warn("[opener] could not open the link:", error);
    }
    return;
  }
  window.open(url, "_blank", "noopener,noreferrer");
}

/** Opens the folder that holds `path` in the system's file manager. */
export function revealItemInDir(path: string): Promise<void> {
  return invoke<void>("shell:opener.reveal_item_in_dir", { path });
}
