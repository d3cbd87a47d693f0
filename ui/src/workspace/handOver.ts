// Text handed to a space's active terminal (file references, task mentions), or to the
// clipboard when no pane is active.
import { writePty } from "@/ipc/terminal";
import { sanitizeTerminalText } from "@/terminal/sanitize";

export function taskMention(task: { id: string; title: string }): string {
  return `@task:${task.id} «${task.title}» `;
}

async function copyToClipboard(text: string): Promise<void> {
  await navigator.clipboard.writeText(text);
}

/** Failures are ignored: a pane whose session is gone simply gets nothing. */
export function handOverText(activePaneId: string | null, text: string): void {
  // The text may come from file names or agents' task titles: it must not press keys.
  const clean = sanitizeTerminalText(text);
  if (activePaneId) writePty(activePaneId, clean).catch(() => {});
  else copyToClipboard(clean).catch(() => {});
}
