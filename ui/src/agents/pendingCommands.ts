// Initial commands for panes about to be created; each is taken once by its pane's terminal.

const pending = new Map<string, string>();
// Panes whose command was taken: an agent's change is seen by the mirror and by the space's
// view, and the second registration must not type the command again.
const taken = new Set<string>();

export function setPendingCommand(paneId: string, command: string): void {
  if (command === "" || taken.has(paneId)) return;
  pending.set(paneId, command);
}

export function takePendingCommand(paneId: string): string | undefined {
  const command = pending.get(paneId);
  if (command !== undefined) taken.add(paneId);
  pending.delete(paneId);
  return command;
}
