// The transcript history: one page-wide list behind the app-data key "stt-history", so views
// that add at the same time never overwrite each other's entries.
import { useSyncExternalStore } from "react";
import { loadAppData, saveAppData } from "@/ipc/app-data";

export const HISTORY_KEY = "stt-history";
export const HISTORY_LIMIT = 50;

export interface HistoryEntry {
  text: string;
  timestamp: number;
}

let entries: HistoryEntry[] = [];
let loading: Promise<void> | null = null;
const listeners = new Set<() => void>();

function publish(next: HistoryEntry[]) {
  entries = next;
  for (const listener of [...listeners]) listener();
}

function save() {
  void saveAppData(HISTORY_KEY, JSON.stringify(entries)).catch(() => {});
}

function parse(text: string | null): HistoryEntry[] {
  if (text === null) return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return value.filter(
      (entry): entry is HistoryEntry =>
        typeof entry === "object" && entry !== null && typeof entry.text === "string" && typeof entry.timestamp === "number",
    );
  } catch {
    return [];
  }
}

/** Reads the stored list once for the page; later calls share that read. */
export function loadHistory(): Promise<void> {
  loading ??= loadAppData(HISTORY_KEY)
    .then(parse, () => [])
    // Entries added while the read was under way stay in front of the stored ones.
    .then((stored) => publish([...entries, ...stored].slice(0, HISTORY_LIMIT)));
  return loading;
}

export function addToHistory(text: string, timestamp = Date.now()) {
  publish([{ text, timestamp }, ...entries].slice(0, HISTORY_LIMIT));
  save();
}

export function clearHistory() {
  publish([]);
  save();
}

export function useHistory(): HistoryEntry[] {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => entries,
  );
}

/** Forgets the page's list and its read (for tests). */
export function resetHistoryForTests() {
  loading = null;
  publish([]);
}
