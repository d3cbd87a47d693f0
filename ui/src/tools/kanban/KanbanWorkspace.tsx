// The Kanban tool: the space's board with its columns, task cards, forms and save status.
import { AlertTriangle, ArrowRight, AtSign, Plus, RotateCw, Trash2 } from "lucide-react";
import { useState, type FormEvent, type ReactNode } from "react";
import {
  addColumn,
  addTask,
  moveTask,
  newId,
  PRIORITIES,
  removeColumn,
  removeTask,
  type KanbanBoard,
  type KanbanColumn,
  type KanbanTask,
  type Priority,
} from "./board";
import type { Confirm } from "@/app/ConfirmProvider";
import type { BoardStatus } from "./saveQueue";
import { useKanbanBoard } from "./useKanbanBoard";

export type { KanbanTask } from "./board";

export interface KanbanWorkspaceProps {
  spaceId: string;
  /** Mentions the task in the active terminal; the at-sign button shows only when given. */
  onMentionTask?: (task: KanbanTask) => void;
  /** The app's confirm dialog, asked before a column is deleted. */
  confirm: Confirm;
}

const STATUS_LABEL: Record<BoardStatus, string> = {
  loading: "Loading",
  saving: "Saving",
  saved: "Local save",
  error: "Save failed",
};

const PRIORITY_STYLE: Record<Priority, { label: string; option: string; badge: string }> = {
  low: { label: "Low", option: "Low priority", badge: "bg-sky-500/15 text-sky-300 border-sky-500/30" },
  medium: { label: "Medium", option: "Medium priority", badge: "bg-amber-500/15 text-amber-300 border-amber-500/30" },
  high: { label: "High", option: "High priority", badge: "bg-rose-500/15 text-rose-300 border-rose-500/30" },
};

const smallButton =
  "inline-flex items-center gap-1 rounded-md border border-neutral-700 px-2 py-1 text-xs text-neutral-200 hover:bg-neutral-800 disabled:cursor-not-allowed disabled:opacity-40";
const primaryButton =
  "inline-flex items-center gap-1 rounded-md bg-green-600 px-2 py-1 text-xs font-medium text-neutral-950 hover:bg-green-500 disabled:cursor-not-allowed disabled:opacity-40";
const field =
  "w-full rounded-md border border-neutral-700 bg-neutral-900 px-2 py-1 text-sm text-neutral-100 outline-none placeholder:text-neutral-500 focus:border-green-600";

const EMPTY_FORM = { title: "", description: "", priority: "medium" as Priority };

export function KanbanWorkspace({ spaceId, onMentionTask, confirm }: KanbanWorkspaceProps) {
  const { board, status, readOnly, loadError, change, reload } = useKanbanBoard(spaceId);
  const [columnFormOpen, setColumnFormOpen] = useState(false);
  const [columnTitle, setColumnTitle] = useState("");
  const [taskFormColumn, setTaskFormColumn] = useState<string | null>(null);
  const [taskForm, setTaskForm] = useState(EMPTY_FORM);

  if (!board) {
    return <div className="flex h-full items-center justify-center text-sm text-neutral-500">Loading board...</div>;
  }

  const createColumn = (event?: FormEvent) => {
    event?.preventDefault();
    const title = columnTitle.trim();
    if (!title) return;
    change((current) => addColumn(current, { id: newId(), title, tasks: [] }));
    setColumnTitle("");
    setColumnFormOpen(false);
  };

  const deleteColumn = async (columnId: string) => {
    const confirmed = await confirm({
      title: "Delete column",
      description: "Delete this column and all of its tasks?",
      confirmLabel: "Delete",
      destructive: true,
    });
    if (confirmed) change((current) => removeColumn(current, columnId));
  };

  const openTaskForm = (columnId: string) => {
    setTaskForm(EMPTY_FORM);
    setTaskFormColumn(columnId);
  };

  const submitTask = (event: FormEvent) => {
    event.preventDefault();
    const title = taskForm.title.trim();
    if (!title || !taskFormColumn) return;
    const task: KanbanTask = {
      id: newId(),
      title,
      description: taskForm.description.trim(),
      priority: taskForm.priority,
    };
    const columnId = taskFormColumn;
    change((current) => addTask(current, columnId, task));
    setTaskForm(EMPTY_FORM);
    setTaskFormColumn(null);
  };

  const editable = !readOnly;

  return (
    <div className="@container flex h-full min-h-0 flex-col bg-neutral-950 text-neutral-200">
      <div className="flex shrink-0 items-center gap-3 px-4 py-3">
        <h2 className="text-sm font-semibold">Project board</h2>
        <span
          className={`text-[10px] font-medium uppercase tracking-wider ${
            status === "error" ? "text-red-400" : "text-neutral-500"
          }`}
        >
          {status === "error" && loadError !== null ? "Read failed" : STATUS_LABEL[status]}
        </span>
        {editable && !columnFormOpen && (
          <button type="button" className={`${smallButton} ml-auto`} onClick={() => setColumnFormOpen(true)}>
            <Plus className="h-3.5 w-3.5" />
            New column
          </button>
        )}
      </div>

      <div className="flex min-h-0 flex-1 items-start gap-3 overflow-x-auto px-4 pb-4">
        {board.columns.length === 0 && !columnFormOpen && (
          <div className="flex w-64 shrink-0 flex-col items-start gap-2 rounded-lg border border-dashed border-neutral-700 p-4 @md:w-72">
            <p className="text-sm font-medium">No columns yet</p>
            <p className="text-xs text-neutral-500">Set up the stages of your workflow, then add the first task.</p>
            {editable && (
              <button type="button" className={smallButton} onClick={() => setColumnFormOpen(true)}>
                <Plus className="h-3.5 w-3.5" />
                Create column
              </button>
            )}
          </div>
        )}

        {board.columns.map((column) => (
          <ColumnPanel
            key={column.id}
            column={column}
            board={board}
            editable={editable}
            onDelete={() => void deleteColumn(column.id)}
            onDeleteTask={(taskId) => change((current) => removeTask(current, column.id, taskId))}
            onMoveTask={(taskId, target) => change((current) => moveTask(current, column.id, taskId, target))}
            onMentionTask={onMentionTask}
            taskForm={
              taskFormColumn === column.id ? (
                <form onSubmit={submitTask} className="flex flex-col gap-2 rounded-md border border-neutral-700 p-2">
                  <input
                    autoFocus
                    className={field}
                    placeholder="Task title"
                    value={taskForm.title}
                    onChange={(event) => setTaskForm({ ...taskForm, title: event.target.value })}
                  />
                  <textarea
                    rows={3}
                    className={`${field} resize-none`}
                    placeholder="Description"
                    value={taskForm.description}
                    onChange={(event) => setTaskForm({ ...taskForm, description: event.target.value })}
                  />
                  <select
                    aria-label="Priority"
                    className={field}
                    value={taskForm.priority}
                    onChange={(event) => setTaskForm({ ...taskForm, priority: event.target.value as Priority })}
                  >
                    {PRIORITIES.map((priority) => (
                      <option key={priority} value={priority}>
                        {PRIORITY_STYLE[priority].option}
                      </option>
                    ))}
                  </select>
                  <div className="flex justify-end gap-2">
                    <button type="button" className={smallButton} onClick={() => setTaskFormColumn(null)}>
                      Cancel
                    </button>
                    <button type="submit" className={primaryButton} disabled={!taskForm.title.trim()}>
                      Add
                    </button>
                  </div>
                </form>
              ) : editable ? (
                <button
                  type="button"
                  onClick={() => openTaskForm(column.id)}
                  className="flex w-full items-center justify-center gap-1 rounded-md border border-dashed border-neutral-700 py-1.5 text-xs text-neutral-400 hover:border-neutral-500 hover:text-neutral-200"
                >
                  <Plus className="h-3.5 w-3.5" />
                  Add task
                </button>
              ) : null
            }
          />
        ))}

        {columnFormOpen && (
          <form
            onSubmit={createColumn}
            className="flex w-64 shrink-0 flex-col gap-2 rounded-lg border border-neutral-700 bg-neutral-900/60 p-3 @md:w-72"
          >
            <p className="text-xs font-medium uppercase tracking-wider text-neutral-400">New column</p>
            <input
              autoFocus
              className={field}
              placeholder="For example: In progress"
              value={columnTitle}
              onChange={(event) => setColumnTitle(event.target.value)}
            />
            <div className="flex justify-end gap-2">
              <button type="button" className={smallButton} onClick={() => setColumnFormOpen(false)}>
                Cancel
              </button>
              <button type="submit" className={primaryButton} disabled={!columnTitle.trim()}>
                Create
              </button>
            </div>
          </form>
        )}
      </div>

      {status === "error" && (
        <div className="flex shrink-0 items-center gap-2 border-t border-red-900/60 bg-red-950/40 px-4 py-2 text-xs text-red-300">
          <AlertTriangle className="h-3.5 w-3.5" />
          <span>
            {loadError !== null
              ? `Local JSON file could not be read: ${loadError}`
              : "Local JSON file could not be saved."}
          </span>
          {readOnly && (
            <button type="button" className={`${smallButton} ml-auto`} onClick={reload}>
              <RotateCw className="h-3.5 w-3.5" />
              Reload
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function ColumnPanel({
  column,
  board,
  editable,
  onDelete,
  onDeleteTask,
  onMoveTask,
  onMentionTask,
  taskForm,
}: {
  column: KanbanColumn;
  board: KanbanBoard;
  editable: boolean;
  onDelete: () => void;
  onDeleteTask: (taskId: string) => void;
  onMoveTask: (taskId: string, targetColumnId: string) => void;
  onMentionTask?: (task: KanbanTask) => void;
  taskForm: ReactNode;
}) {
  return (
    <section
      aria-label={column.title}
      className="flex max-h-full w-64 shrink-0 flex-col gap-2 rounded-lg border border-neutral-800 bg-neutral-900/40 p-2 @md:w-72"
    >
      <header className="flex items-center gap-2 px-1">
        <h3 className="min-w-0 flex-1 truncate font-mono text-xs uppercase tracking-wider text-neutral-300">
          {column.title}
        </h3>
        <span className="rounded-full bg-neutral-800 px-1.5 text-[10px] text-neutral-400">{column.tasks.length}</span>
        {editable && (
          <button
            type="button"
            title="Delete column"
            aria-label="Delete column"
            onClick={onDelete}
            className="rounded p-1 text-neutral-500 hover:bg-neutral-800 hover:text-red-400"
          >
            <Trash2 className="h-3.5 w-3.5" />
          </button>
        )}
      </header>
      <div className="flex min-h-0 flex-col gap-2 overflow-y-auto">
        {column.tasks.map((task) => (
          <article key={task.id} className="group flex flex-col gap-1.5 rounded-md border border-neutral-800 bg-neutral-900 p-2">
            <div className="flex items-center gap-1">
              <span className={`rounded border px-1.5 text-[10px] font-medium ${PRIORITY_STYLE[task.priority].badge}`}>
                {PRIORITY_STYLE[task.priority].label}
              </span>
              <div className="ml-auto flex gap-0.5 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
                {onMentionTask && (
                  <button
                    type="button"
                    title="Mention task in the active terminal"
                    aria-label="Mention task in the active terminal"
                    onClick={() => onMentionTask(task)}
                    className="rounded p-1 text-neutral-500 hover:bg-neutral-800 hover:text-neutral-200"
                  >
                    <AtSign className="h-3.5 w-3.5" />
                  </button>
                )}
                {editable && (
                  <button
                    type="button"
                    title="Delete task"
                    aria-label="Delete task"
                    onClick={() => onDeleteTask(task.id)}
                    className="rounded p-1 text-neutral-500 hover:bg-neutral-800 hover:text-red-400"
                  >
                    <Trash2 className="h-3.5 w-3.5" />
                  </button>
                )}
              </div>
            </div>
            <p className="text-sm text-neutral-100">{task.title}</p>
            {task.description && <p className="line-clamp-3 text-xs text-neutral-400">{task.description}</p>}
            <p className="truncate font-mono text-[10px] text-neutral-600">ID {task.id}</p>
            {editable && board.columns.length > 1 && (
              <div className="flex items-center gap-1.5">
                <ArrowRight className="h-3 w-3 text-neutral-500" />
                <select
                  aria-label={`Move ${task.title}`}
                  value={column.id}
                  onChange={(event) => onMoveTask(task.id, event.target.value)}
                  className="min-w-0 flex-1 rounded border border-neutral-800 bg-neutral-950 px-1 py-0.5 text-xs text-neutral-300"
                >
                  {board.columns.map((target) => (
                    <option key={target.id} value={target.id}>
                      {target.title}
                    </option>
                  ))}
                </select>
              </div>
            )}
          </article>
        ))}
      </div>
      {taskForm}
    </section>
  );
}
