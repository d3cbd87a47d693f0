// Typed calls of the launcher-app commands and the per-app log event.
import { invoke, listen } from "./index";

export const launchApp = (id: string, command: string, cwd: string | null) =>
  invoke<null>("launch_app", { id, command, cwd });
export const stopApp = (id: string) => invoke<null>("stop_app", { id });
export const removeApp = (id: string) => invoke<null>("remove_app", { id });
/** The captured output so far; "" for an id the back end does not know. */
export const getAppLog = (id: string) => invoke<string>("get_app_log", { id });
/** Ids of the apps still running, in no particular order. */
export const listRunningApps = () => invoke<string[]>("list_running_apps");

/** Each chunk of an app's output as it is read; resolves to the unsubscribe function. */
export const listenAppLog = (id: string, handler: (chunk: unknown) => void) => listen("app-log:" + id, handler);
