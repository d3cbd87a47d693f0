// The Memory view's state and calls: the status, the tab content, the "memory-updated" event
// and the user's actions. Every call remembers what it was asked for, and an answer that comes
// back after the space, folder, tab, filter or selection moved on (or the view was disabled or
// unmounted) is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "@/ipc";
import {
  memoryClient,
  type MemorySpace,
  type TaskContext,
  type UiGraph,
  type UiMemoryStatus,
  type UiNode,
} from "@/ipc/memory";
import type { Confirm } from "@/app/ConfirmProvider";
import { errorText } from "@/kit/errorText";
import { MAP_KINDS } from "./mapLayout";
import { DEFAULT_TOKEN_BUDGET, toggleKind, type MemoryTab } from "./memoryView";

export const EMPTY_GRAPH: UiGraph = { nodes: [], edges: [] };

type LoadKind = "status" | "content" | "search" | "context";

export function useMemoryWorkspace(spaceId: string, workdir: string | undefined, enabled: boolean, confirm: Confirm) {
  const [tab, setTab] = useState<MemoryTab>("search");
  const [status, setStatus] = useState<UiMemoryStatus | null>(null);
  const [searchText, setSearchText] = useState("");
  const [results, setResults] = useState<UiNode[]>([]);
  const [task, setTask] = useState("");
  const [tokenBudget, setTokenBudget] = useState(DEFAULT_TOKEN_BUDGET);
  const [context, setContext] = useState<TaskContext | null>(null);
  const [graph, setGraph] = useState<UiGraph>(EMPTY_GRAPH);
  const [filter, setFilter] = useState<string[]>([...MAP_KINDS]);
  const [decisions, setDecisions] = useState<UiNode[]>([]);
  const [handoffs, setHandoffs] = useState<UiNode[]>([]);
  const [selected, setSelected] = useState<UiNode | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");

  // What another space's memory showed is not shown under this one.
  const spaceKey = `${spaceId}\u0000${workdir ?? ""}`;
  const [shownSpace, setShownSpace] = useState(spaceKey);
  if (shownSpace !== spaceKey) {
    setShownSpace(spaceKey);
    setStatus(null);
    setResults([]);
    setContext(null);
    setGraph(EMPTY_GRAPH);
    setDecisions([]);
    setHandoffs([]);
    setSelected(null);
    setError("");
  }

  // Read by calls still running and by the event handler.
  const latest = useRef({ space: { spaceId, workdir } as MemorySpace, tab, filter, selected });
  latest.current = { space: { spaceId, workdir }, tab, filter, selected };
  // Moves on whenever the space, the folder or `enabled` changes, and on unmount.
  const epoch = useRef(0);
  const sequences = useRef<Record<LoadKind, number>>({ status: 0, content: 0, search: 0, context: 0 });
  const mounted = useRef(true);

  /** A new call of `kind`; the returned check tells whether its answer is still wanted. */
  const issue = useCallback((kind: LoadKind) => {
    const sequence = ++sequences.current[kind];
    const at = epoch.current;
    return () => mounted.current && at === epoch.current && sequence === sequences.current[kind];
  }, []);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(
    () => () => {
      epoch.current += 1;
    },
    [spaceId, workdir, enabled],
  );

  const loadStatus = useCallback(async () => {
    const wanted = issue("status");
    try {
      const next = await memoryClient.status(latest.current.space);
      if (!wanted()) return;
      setStatus(next);
      setError("");
    } catch (failure) {
      if (wanted()) setError(errorText(failure));
    }
  }, [issue]);

  const loadGraph = useCallback(async () => {
    const { space, filter: kinds, selected: focus } = latest.current;
    const wanted = issue("content");
    try {
      const next = await memoryClient.graph(space, kinds, focus?.id ?? null);
      if (wanted()) setGraph(next);
    } catch (failure) {
      if (wanted()) setError(errorText(failure));
    }
  }, [issue]);

  const loadList = useCallback(
    async (which: "decisions" | "handoffs") => {
      const { space } = latest.current;
      const wanted = issue("content");
      try {
        const next = await (which === "decisions" ? memoryClient.decisions(space) : memoryClient.handoffs(space));
        if (!wanted()) return;
        if (which === "decisions") setDecisions(next);
        else setHandoffs(next);
      } catch (failure) {
        if (wanted()) setError(errorText(failure));
      }
    },
    [issue],
  );

  useEffect(() => {
    if (enabled) void loadStatus();
  }, [enabled, spaceId, workdir, loadStatus]);

  const filterKey = filter.join(",");
  const selectedId = selected?.id ?? null;
  useEffect(() => {
    if (!enabled) return;
    if (tab === "map") void loadGraph();
    else if (tab === "decisions" || tab === "handoffs") void loadList(tab);
    return () => {
      // The answer of this load is for a tab, filter or selection no longer shown.
      sequences.current.content += 1;
    };
  }, [enabled, tab, filterKey, selectedId, spaceId, workdir, loadGraph, loadList]);

  useEffect(() => {
    if (!enabled) return;
    return listen("memory-updated", () => {
      void loadStatus();
      const shown = latest.current.tab;
      if (shown === "map") void loadGraph();
      else if (shown === "decisions" || shown === "handoffs") void loadList(shown);
    });
  }, [enabled, spaceId, workdir, loadStatus, loadGraph, loadList]);

  /** Runs one user action with the busy flag set, showing its failure. */
  const act = useCallback(async (action: () => Promise<void>) => {
    const at = epoch.current;
    setBusy(true);
    try {
      await action();
    } catch (failure) {
      if (mounted.current && at === epoch.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setBusy(false);
    }
  }, []);

  const search = useCallback(async () => {
    const query = searchText.trim();
    if (!query) return;
    await act(async () => {
      const wanted = issue("search");
      const found = await memoryClient.search(latest.current.space, query);
      if (!wanted()) return;
      setResults(found);
      setError("");
    });
  }, [act, issue, searchText]);

  const buildContext = useCallback(async () => {
    const text = task.trim();
    if (!text) return;
    await act(async () => {
      const wanted = issue("context");
      // The back end takes a whole, non-negative count and clamps it into its own range.
      const budget = Number.isFinite(tokenBudget) ? Math.max(0, Math.round(tokenBudget)) : DEFAULT_TOKEN_BUDGET;
      const bundle = await memoryClient.context(latest.current.space, text, budget);
      if (!wanted()) return;
      setContext(bundle);
      if (bundle.graph) {
        // Newer than any graph load still on its way.
        sequences.current.content += 1;
        setGraph(bundle.graph);
      }
    });
  }, [act, issue, task, tokenBudget]);

  const rebuild = useCallback(async () => {
    await act(async () => {
      await memoryClient.refresh(latest.current.space);
      await loadStatus();
    });
  }, [act, loadStatus]);

  const clear = useCallback(async () => {
    const ok = await confirm({
      title: "Clear memory index",
      description: "Clear the complete memory index for this workspace? This cannot be undone.",
      confirmLabel: "Clear",
      destructive: true,
    });
    if (!ok) return;
    await act(async () => {
      const at = epoch.current;
      await memoryClient.clear(latest.current.space);
      if (!mounted.current || at !== epoch.current) return;
      sequences.current.search += 1;
      sequences.current.context += 1;
      sequences.current.content += 1;
      setResults([]);
      setGraph(EMPTY_GRAPH);
      setContext(null);
      await loadStatus();
    });
  }, [act, confirm, loadStatus]);

  const toggleFilter = useCallback((kind: string) => setFilter((current) => toggleKind(current, kind)), []);

  return {
    tab,
    setTab,
    status,
    searchText,
    setSearchText,
    results,
    task,
    setTask,
    tokenBudget,
    setTokenBudget,
    context,
    graph,
    filter,
    toggleFilter,
    decisions,
    handoffs,
    selected,
    setSelected,
    busy,
    error,
    search,
    buildContext,
    rebuild,
    clear,
  };
}
