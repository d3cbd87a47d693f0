// Commands of the per-space Kanban board files.
import { invoke } from "./index";

export function initializeKanbanBoard(spaceId: string): Promise<void> {
  return invoke<void>("initialize_kanban_board", { spaceId });
}

export function deleteKanbanBoard(spaceId: string): Promise<void> {
  return invoke<void>("delete_kanban_board", { spaceId });
}
