// Typed calls of the codebase memory commands, and the byte formatter of the Memory views. The
// records keep their wire keys.
import { invoke } from "./index";

export interface MemorySettings {
  enabled: boolean;
  automaticIndexing: boolean;
  sessionMemory: boolean;
  maxFileSizeKb: number;
}

/**
 * The memory limits the page applies itself, named as the back end names them: the hits of a
 * search and the nodes of a graph the page asks for, and the range and the default of the
 * largest indexed file, in KiB. The back end holds the same numbers; a test compares the two.
 */
export const MEMORY_LIMITS = {
  SEARCH_DEFAULT: 30,
  GRAPH_DEFAULT: 50,
  FILE_KB_MIN: 64,
  FILE_KB_MAX: 10240,
  FILE_KB_DEFAULT: 1024,
} as const;

export const DEFAULT_MEMORY_SETTINGS: MemorySettings = {
  enabled: true,
  automaticIndexing: true,
  sessionMemory: true,
  maxFileSizeKb: MEMORY_LIMITS.FILE_KB_DEFAULT,
};

export interface UiMemoryStatus {
  enabled: boolean;
  state: string;
  indexedFiles: number | null;
  symbols: number | null;
  nodes: number | null;
  edges: number | null;
  databaseBytes: number | null;
  /** Milliseconds since the epoch; null when never indexed. */
  lastIndexedAt: number | null;
  branch: string | null;
  commit: string | null;
  message: string | null;
}

export interface UiSource {
  path: string;
  startLine: number | null;
  endLine: number | null;
}

export interface UiNode {
  id: string;
  kind: string;
  label: string;
  summary: string | null;
  freshness: string;
  source: UiSource | null;
  metadata: Record<string, unknown>;
}

export interface UiEdge {
  id: string;
  source: string;
  target: string;
  kind: string;
}

export interface UiGraph {
  nodes: UiNode[];
  edges: UiEdge[];
}

export interface TaskContext {
  constraints: unknown[];
  decisions: UiNode[];
  files: UiSource[];
  graph?: UiGraph | null;
  recentChanges: unknown[];
  summary: string;
  symbols: UiNode[];
  task: string;
}

/** The space a per-space call is about; the folder may be unknown. */
export interface MemorySpace {
  spaceId: string;
  workdir?: string | null;
}

// The id goes twice: older back ends read the snake_case key.
function spaceKey({ spaceId, workdir }: MemorySpace) {
  return { spaceId, space_id: spaceId, workdir: workdir ?? null };
}

export const memoryClient = {
  getSettings: () => invoke<MemorySettings>("memory_get_settings"),
  updateSettings: (settings: MemorySettings) => invoke<MemorySettings>("memory_update_settings", { settings }),
  status: (space: MemorySpace) => invoke<UiMemoryStatus>("memory_status", spaceKey(space)),
  search: (space: MemorySpace, query: string, limit: number = MEMORY_LIMITS.SEARCH_DEFAULT) =>
    invoke<UiNode[]>("memory_search", { ...spaceKey(space), query, limit }),
  context: (space: MemorySpace, task: string, tokenBudget: number) =>
    invoke<TaskContext>("memory_context_for_task", {
      ...spaceKey(space),
      task,
      tokenBudget,
      token_budget: tokenBudget,
    }),
  graph: (space: MemorySpace, filters: string[], focusId: string | null) =>
    invoke<UiGraph>("memory_graph", {
      ...spaceKey(space),
      filters,
      focusId,
      focus_id: focusId,
      limit: MEMORY_LIMITS.GRAPH_DEFAULT,
    }),
  decisions: (space: MemorySpace) => invoke<UiNode[]>("memory_list_decisions", spaceKey(space)),
  handoffs: (space: MemorySpace) => invoke<UiNode[]>("memory_list_handoffs", spaceKey(space)),
  /** Without a space, every space that has a folder. */
  refresh: (space?: MemorySpace) => invoke<null>("memory_refresh", space ? spaceKey(space) : {}),
  /** Without a space, the memory of every space; refused while any space is indexing. */
  clear: (space?: MemorySpace) => invoke<null>("memory_clear", space ? spaceKey(space) : {}),
};

const BYTE_UNITS = ["B", "KB", "MB", "GB"] as const;

export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes) return "0 B";
  // Counted rather than taken from a logarithm, which lands just below whole powers of 1024.
  let index = 0;
  while (index < BYTE_UNITS.length - 1 && bytes >= 1024 ** (index + 1)) index += 1;
  const value = bytes / 1024 ** index;
  return `${index === 0 ? value.toFixed(0) : value.toFixed(1)} ${BYTE_UNITS[index]}`;
}
