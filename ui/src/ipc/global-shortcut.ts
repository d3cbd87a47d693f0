// System-wide shortcuts through the desktop shell: presses arrive while another program has
// the focus. Outside the desktop shell there are none.
import { Channel, invoke, isDesktopShell } from "./index";

export type ShortcutState = "Pressed" | "Released";

/** Registers `shortcut`; each key transition calls `handler`. Rejects when it cannot be had. */
export async function registerGlobalShortcut(shortcut: string, handler: (state: ShortcutState) => void): Promise<void> {
  if (!isDesktopShell()) throw new Error("global shortcuts need the desktop shell");
  const channel = new Channel<{ state?: string }>((message) => {
    if (message?.state === "Pressed" || message?.state === "Released") handler(message.state);
  });
  try {
    await invoke<void>("shell:global_shortcut.register", { shortcut, onEvent: channel });
  } catch (error) {
    channel.close();
    throw error;
  }
}

export function unregisterGlobalShortcut(shortcut: string): Promise<void> {
  return invoke<void>("shell:global_shortcut.unregister", { shortcut });
}
