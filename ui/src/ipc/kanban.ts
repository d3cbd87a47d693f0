// Typed calls of the Kanban board commands; the board travels as JSON text.
import { invoke } from "./index";

export async function initializeKanbanBoard(spaceId: string): Promise<void> {
  await invoke("initialize_kanban_board", { spaceId });
}

/** The board file's text, unparsed; the first load creates the empty board. */
export function loadKanbanBoard(spaceId: string): Promise<string> {
  return invoke<string>("load_kanban_board", { spaceId });
}

/** Fails with "Invalid kanban JSON: …" when `value` is not JSON; the file is then unchanged. */
export async function saveKanbanBoard(spaceId: string, value: string): Promise<void> {
  await invoke("save_kanban_board", { spaceId, value });
}

export async function deleteKanbanBoard(spaceId: string): Promise<void> {
  await invoke("delete_kanban_board", { spaceId });
}
