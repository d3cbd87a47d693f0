// Pure helpers of the Memory view: the tabs, the status dot, source lines and the map filter.
import type { UiSource } from "@/ipc/memory";
import { MAP_KINDS } from "./mapLayout";

export type MemoryTab = "search" | "context" | "map" | "decisions" | "handoffs" | "status";

export const MEMORY_TABS: readonly { id: MemoryTab; label: string }[] = [
  { id: "search", label: "Search" },
  { id: "context", label: "Context" },
  { id: "map", label: "Map" },
  { id: "decisions", label: "Decisions" },
  { id: "handoffs", label: "Handoffs" },
  { id: "status", label: "Status" },
];

export const DEFAULT_TOKEN_BUDGET = 3000;

export type StatusTone = "indexing" | "error" | "ok";

export function statusTone(state: string | undefined, error: string): StatusTone {
  if (state === "indexing") return "indexing";
  return error ? "error" : "ok";
}

/** The path, and ":" with the start line when there is one (line 0 counts as none). */
export function sourceText(source: UiSource): string {
  return source.startLine ? `${source.path}:${source.startLine}` : source.path;
}

/** Adds or removes a kind, keeping the chips' order so equal filters compare equal. */
export function toggleKind(filter: readonly string[], kind: string): string[] {
  const next = new Set(filter);
  if (next.has(kind)) next.delete(kind);
  else next.add(kind);
  return MAP_KINDS.filter((each) => next.has(each));
}

export const NO_VALUE = "—";

export function countText(value: number | null | undefined): string {
  return value === null || value === undefined ? NO_VALUE : String(value);
}

export function commitText(commit: string | null | undefined): string {
  return commit ? commit.slice(0, 12) : NO_VALUE;
}

export function lastIndexedText(lastIndexedAt: number | null | undefined): string {
  return lastIndexedAt === null || lastIndexedAt === undefined ? "Never" : new Date(lastIndexedAt).toLocaleString();
}
