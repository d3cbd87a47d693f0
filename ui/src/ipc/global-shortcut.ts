// System-wide shortcuts through the desktop shell: presses arrive while another program has
// the focus. Outside the desktop shell there are none.
import { Channel, invoke, isDesktopShell } from "./index";

export type ShortcutState = "Pressed" | "Released";

/**
 * Registers `shortcut`; each key transition calls `handler`. `description` names it where the
 * desktop lists the shortcuts programs hold (the portal's GlobalShortcuts). Rejects when it
 * cannot be had.
 */
export async function registerGlobalShortcut(
  shortcut: string,
  handler: (state: ShortcutState) => void,
  description?: string,
): Promise<void> {
  if (!isDesktopShell()) throw new Error("global shortcuts need the desktop shell");
  const channel = new Channel<{ state?: string }>((message) => {
    if (message?.state === "Pressed" || message?.state === "Released") handler(message.state);
  });
  try {
    await invoke<void>("shell:global_shortcut.register", { shortcut, onEvent: channel, ...(description ? { description } : {}) });
  } catch (error) {
    channel.close();
    throw error;
  }
}

export function unregisterGlobalShortcut(shortcut: string): Promise<void> {
  return invoke<void>("shell:global_shortcut.unregister", { shortcut });
}

/**
 * False only when the shell says this desktop gives programs no global shortcuts (a Wayland
 * session whose portal has no GlobalShortcuts); true where it says otherwise or cannot say.
 */
export async function globalShortcutsSupported(): Promise<boolean> {
  if (!isDesktopShell()) return true;
  try {
    return (await invoke<boolean>("shell:global_shortcut.is_supported")) !== false;
  } catch {
    return true;
  }
}
