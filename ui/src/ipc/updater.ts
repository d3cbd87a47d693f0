// The shell's updater and the process restart that follows an installation.
import { Channel, invoke } from "./index";

export interface UpdateInfo {
  version: string;
  date?: string;
  body?: string;
}

/** Progress of `downloadAndInstallUpdate`, in the order the shell sends it. */
export type DownloadEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** How a check fails in a build that names no update host or key. */
export const UPDATER_NOT_CONFIGURED = "The updater is not configured in this build";

/** Null when the running version is the latest. Rejects after `timeoutMs` without an answer. */
export async function checkForUpdate(timeoutMs: number): Promise<UpdateInfo | null> {
  const value = await invoke<unknown>("shell:updater.check", { timeout: timeoutMs });
  if (!value || typeof value !== "object") return null;
  const record = value as Record<string, unknown>;
  if (typeof record.version !== "string" || record.version === "") return null;
  return {
    version: record.version,
    date: typeof record.date === "string" ? record.date : undefined,
    body: typeof record.body === "string" ? record.body : undefined,
  };
}

export async function downloadAndInstallUpdate(onEvent?: (event: DownloadEvent) => void): Promise<void> {
  const channel = new Channel<DownloadEvent>(onEvent);
  try {
    await invoke<void>("shell:updater.download_and_install", { onEvent: channel });
  } finally {
    channel.close();
  }
}

export function relaunchApp(): Promise<void> {
  return invoke<void>("shell:process.relaunch");
}
