// Initial commands for panes about to be created; each is taken once by its pane's terminal.

const pending = new Map<string, string>();

export function setPendingCommand(paneId: string, command: string): void {
  if (command === "") return;
  pending.set(paneId, command);
}

export function takePendingCommand(paneId: string): string | undefined {
  const command = pending.get(paneId);
  pending.delete(paneId);
  return command;
}
