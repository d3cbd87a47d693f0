// The space's launcher list: reading it back, new ids and the agents' changes.
import type { StateChange } from "@/panes/useStateChanges";

export interface LauncherApp {
  id: string;
  name: string;
  command: string;
}

/** The entries of a stored or sent list; anything but an array is an empty list. */
export function parseLauncherApps(value: unknown): LauncherApp[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item: unknown) => {
    if (!item || typeof item !== "object") return [];
    const { id, name, command } = item as Record<string, unknown>;
    if (typeof id !== "string" || typeof name !== "string" || typeof command !== "string") return [];
    return [{ id, name, command }];
  });
}

/** The list an agent set for `spaceId`, or null when the change is not one for this view. */
export function appsFromStateChange(change: StateChange, spaceId: string): LauncherApp[] | null {
  if (change.area !== "apps" || change.spaceId !== spaceId || !Array.isArray(change.data)) return null;
  return parseLauncherApps(change.data);
}

/** "app-", the time in base 36, "-", six random base-36 characters (fewer when the draw is short). */
export function newLauncherAppId(now = Date.now(), random = Math.random()): string {
  return `app-${now.toString(36)}-${random.toString(36).slice(2, 8)}`;
}

export type AddResult = { app: LauncherApp } | { error: string };

/** The entry the footer's fields make: the name falls back to the command. */
export function appFromFields(name: string, command: string, id: string): AddResult {
  const trimmedCommand = command.trim();
  if (!trimmedCommand) return { error: "Enter a command to launch." };
  return { app: { id, name: name.trim() || trimmedCommand, command: trimmedCommand } };
}
