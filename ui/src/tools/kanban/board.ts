// The board as the view reads and writes it: normalising the file's JSON, the edits, and ids.

export type Priority = "low" | "medium" | "high";

export const PRIORITIES: readonly Priority[] = ["low", "medium", "high"];

/** Extra members of a task read from the file are kept through the view's saves. */
export interface KanbanTask {
  id: string;
  title: string;
  description: string;
  priority: Priority;
  [member: string]: unknown;
}

export interface KanbanColumn {
  id: string;
  title: string;
  tasks: KanbanTask[];
}

export interface KanbanBoard {
  version: number;
  columns: KanbanColumn[];
}

export const EMPTY_BOARD: KanbanBoard = { version: 1, columns: [] };

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isTask(value: unknown): value is KanbanTask {
  return (
    isObject(value) &&
    typeof value.id === "string" &&
    typeof value.title === "string" &&
    typeof value.description === "string" &&
    PRIORITIES.includes(value.priority as Priority)
  );
}

/** Parses the board text (a parse error is thrown) and keeps only what the view can show. */
export function normalizeBoard(text: string): KanbanBoard {
  const value: unknown = JSON.parse(text);
  if (!isObject(value) || !Array.isArray(value.columns)) return { version: 1, columns: [] };
  const columns: KanbanColumn[] = [];
  for (const column of value.columns) {
    if (!isObject(column) || typeof column.id !== "string" || typeof column.title !== "string") continue;
    if (!Array.isArray(column.tasks)) continue;
    columns.push({ id: column.id, title: column.title, tasks: column.tasks.filter(isTask) });
  }
  return { version: 1, columns };
}

/** The text the view saves: board and column members only, tasks whole, two-space indentation. */
export function serializeBoard(board: KanbanBoard): string {
  return JSON.stringify(
    { version: 1, columns: board.columns.map((column) => ({ id: column.id, title: column.title, tasks: column.tasks })) },
    null,
    2,
  );
}

/** A random version-4 UUID in lower case. */
export function newId(): string {
  if (typeof crypto.randomUUID === "function") return crypto.randomUUID();
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function addColumn(board: KanbanBoard, column: KanbanColumn): KanbanBoard {
  return { ...board, columns: [...board.columns, column] };
}

export function removeColumn(board: KanbanBoard, columnId: string): KanbanBoard {
  return { ...board, columns: board.columns.filter((column) => column.id !== columnId) };
}

export function addTask(board: KanbanBoard, columnId: string, task: KanbanTask): KanbanBoard {
  return {
    ...board,
    columns: board.columns.map((column) =>
      column.id === columnId ? { ...column, tasks: [...column.tasks, task] } : column,
    ),
  };
}

export function removeTask(board: KanbanBoard, columnId: string, taskId: string): KanbanBoard {
  return {
    ...board,
    columns: board.columns.map((column) =>
      column.id === columnId ? { ...column, tasks: column.tasks.filter((task) => task.id !== taskId) } : column,
    ),
  };
}

/** Appends the task, unchanged, to the end of the target column; its own column does nothing. */
export function moveTask(board: KanbanBoard, fromColumnId: string, taskId: string, toColumnId: string): KanbanBoard {
  if (fromColumnId === toColumnId) return board;
  const task = board.columns.find((column) => column.id === fromColumnId)?.tasks.find((t) => t.id === taskId);
  if (!task || !board.columns.some((column) => column.id === toColumnId)) return board;
  return addTask(removeTask(board, fromColumnId, taskId), toColumnId, task);
}
