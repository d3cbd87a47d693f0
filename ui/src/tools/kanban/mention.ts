// The text that mentions a task in a terminal. Agents write task ids and titles, so both are
// cleaned of control characters that could press keys in the user's shell.
import { sanitizeTerminalText } from "@/terminal/sanitize";
import type { KanbanTask } from "./board";

export function taskMentionText(task: Pick<KanbanTask, "id" | "title">): string {
  return `@task:${sanitizeTerminalText(task.id)} «${sanitizeTerminalText(task.title)}» `;
}
