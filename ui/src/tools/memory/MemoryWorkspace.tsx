// The Memory tool: search, task context, the knowledge map, decisions, handoffs and the index
// status of the space's codebase memory.
import type { ReactNode } from "react";
import { Brain, Loader2, RefreshCw, Search, Trash2, X } from "lucide-react";
import { useConfirm } from "@/app/ConfirmProvider";
import { formatBytes, type UiNode } from "@/ipc/memory";
import { Button } from "@/kit/Button";
import { Input } from "@/kit/Input";
import { mergeClassNames } from "@/kit/classNames";
import { MAP_KINDS } from "./mapLayout";
import { MemoryMap } from "./MemoryMap";
import { MemoryNodeList } from "./MemoryNodeList";
import {
  commitText,
  countText,
  lastIndexedText,
  MEMORY_TABS,
  NO_VALUE,
  sourceText,
  statusTone,
  type StatusTone,
} from "./memoryView";
import { useMemoryWorkspace } from "./useMemoryWorkspace";

export interface MemoryWorkspaceProps {
  spaceId: string;
  workdir?: string;
  /** True while the tool panel is open on this tool for the shown space. */
  enabled?: boolean;
}

const DOT_CLASSES: Record<StatusTone, string> = {
  indexing: "bg-amber-500 animate-pulse",
  error: "bg-red-500",
  ok: "bg-green-500",
};

function Empty({ children }: { children: ReactNode }) {
  return <p className="py-8 text-center text-xs text-muted-foreground">{children}</p>;
}

function Tile({ label, value }: { label: string; value: string }) {
  return (
    <div className="flex flex-col gap-0.5 rounded-lg border border-border bg-card p-2.5" data-testid={`tile-${label}`}>
      <span className="text-[10px] tracking-wide text-muted-foreground uppercase">{label}</span>
      <span className="truncate text-sm font-semibold tabular-nums">{value}</span>
    </div>
  );
}

function SelectedItem({ node, onClose }: { node: UiNode; onClose(): void }) {
  return (
    <section
      aria-label="Selected item"
      className="flex max-h-48 shrink-0 flex-col gap-1 overflow-auto border-t border-border p-3"
    >
      <div className="flex items-start gap-2">
        <div className="flex min-w-0 flex-1 flex-col">
          <h3 className="truncate text-xs font-medium">{node.label}</h3>
          <span className="text-[10px] text-muted-foreground">
            {node.kind} · {node.freshness || "fresh"}
          </span>
        </div>
        <Button variant="ghost" size="sm" className="h-6 px-2" onClick={onClose}>
          <X className="size-3" />
          Close
        </Button>
      </div>
      {node.summary && <p className="text-[11px] whitespace-pre-wrap text-muted-foreground">{node.summary}</p>}
      {node.source && <span className="font-mono text-[10px] text-muted-foreground">{sourceText(node.source)}</span>}
    </section>
  );
}

export function MemoryWorkspace({ spaceId, workdir, enabled = true }: MemoryWorkspaceProps) {
  const confirm = useConfirm();
  const memory = useMemoryWorkspace(spaceId, workdir, enabled, confirm);
  const { status, busy, error, selected } = memory;
  const tone = statusTone(status?.state, error);

  const content = (() => {
    switch (memory.tab) {
      case "search":
        return (
          <div className="flex flex-col gap-3">
            <form
              className="flex gap-2"
              onSubmit={(event) => {
                event.preventDefault();
                void memory.search();
              }}
            >
              <Input
                aria-label="Search memory"
                placeholder="Search files, symbols, decisions…"
                value={memory.searchText}
                onChange={(event) => memory.setSearchText(event.target.value)}
              />
              <Button
                type="submit"
                size="icon"
                aria-label="Search"
                title="Search"
                disabled={busy || !memory.searchText.trim()}
              >
                <Search />
              </Button>
            </form>
            {memory.results.length > 0 ? (
              <MemoryNodeList nodes={memory.results} onSelect={memory.setSelected} />
            ) : (
              <Empty>Search the shared codebase memory.</Empty>
            )}
          </div>
        );
      case "context":
        return (
          <div className="flex flex-col gap-3">
            <textarea
              aria-label="Task"
              placeholder="Describe the task the agent is about to solve…"
              rows={4}
              value={memory.task}
              onChange={(event) => memory.setTask(event.target.value)}
              className="w-full resize-y rounded-md border border-input bg-input/30 px-3 py-2 text-sm text-foreground outline-none placeholder:text-muted-foreground focus-visible:ring-2 focus-visible:ring-ring"
            />
            <div className="flex items-center gap-2">
              <label htmlFor={`memory-budget-${spaceId}`} className="text-xs text-muted-foreground">
                Token budget
              </label>
              <Input
                id={`memory-budget-${spaceId}`}
                type="number"
                min={500}
                max={12000}
                step={500}
                className="h-8 w-28 text-xs"
                value={Number.isFinite(memory.tokenBudget) ? memory.tokenBudget : ""}
                onChange={(event) => memory.setTokenBudget(event.target.valueAsNumber)}
              />
              <Button
                size="sm"
                className="ml-auto"
                disabled={busy || !memory.task.trim()}
                onClick={() => void memory.buildContext()}
              >
                {busy && <Loader2 className="animate-spin" />}
                Build context
              </Button>
            </div>
            {memory.context ? (
              <div className="flex flex-col gap-1 rounded-lg border border-border bg-card p-3" data-testid="context-result">
                <p className="text-xs font-medium">{memory.context.summary}</p>
                {memory.context.files.map((file, index) => (
                  <span key={index} className="truncate font-mono text-[10px] text-muted-foreground">
                    {sourceText(file)}
                  </span>
                ))}
              </div>
            ) : (
              <Empty>Create a focused context packet instead of scanning the repository.</Empty>
            )}
          </div>
        );
      case "map":
        return (
          <div className="flex flex-col gap-3">
            <div className="flex flex-wrap gap-1.5" aria-label="Map filter" role="group">
              {MAP_KINDS.map((kind) => {
                const on = memory.filter.includes(kind);
                return (
                  <button
                    key={kind}
                    type="button"
                    aria-pressed={on}
                    onClick={() => memory.toggleFilter(kind)}
                    className={mergeClassNames(
                      "rounded-full border px-2.5 py-0.5 text-[11px] transition-colors",
                      on
                        ? "border-primary/60 bg-primary/15 text-foreground"
                        : "border-border text-muted-foreground hover:bg-accent",
                    )}
                  >
                    {kind}
                  </button>
                );
              })}
            </div>
            <MemoryMap graph={memory.graph} selectedId={selected?.id ?? null} onSelect={memory.setSelected} />
          </div>
        );
      case "decisions":
        return memory.decisions.length > 0 ? (
          <MemoryNodeList nodes={memory.decisions} onSelect={memory.setSelected} />
        ) : (
          <Empty>No architecture decisions recorded yet.</Empty>
        );
      case "handoffs":
        return memory.handoffs.length > 0 ? (
          <MemoryNodeList nodes={memory.handoffs} onSelect={memory.setSelected} />
        ) : (
          <Empty>No agent handoffs recorded yet.</Empty>
        );
      case "status":
        return (
          <div className="flex flex-col gap-3">
            <div className="grid grid-cols-2 gap-2 @md:grid-cols-4">
              <Tile label="Files" value={countText(status?.indexedFiles)} />
              <Tile label="Symbols" value={countText(status?.symbols)} />
              <Tile label="Nodes" value={countText(status?.nodes)} />
              <Tile
                label="Database"
                value={status?.databaseBytes === null || status?.databaseBytes === undefined ? NO_VALUE : formatBytes(status.databaseBytes)}
              />
            </div>
            <div className="flex flex-col gap-1 text-xs text-muted-foreground">
              <span>Branch: {status?.branch || NO_VALUE}</span>
              <span>Commit: {commitText(status?.commit)}</span>
              <span>Last indexed: {lastIndexedText(status?.lastIndexedAt)}</span>
            </div>
            <div className="flex gap-2">
              <Button variant="outline" size="sm" disabled={busy} onClick={() => void memory.rebuild()}>
                <RefreshCw className={mergeClassNames(busy && "animate-spin")} />
                Rebuild
              </Button>
              <Button variant="destructive" size="sm" disabled={busy} onClick={() => void memory.clear()}>
                <Trash2 />
                Clear
              </Button>
            </div>
          </div>
        );
    }
  })();

  return (
    <div className="@container flex h-full min-h-0 flex-col" data-testid="memory-workspace">
      <header className="flex items-center gap-2 border-b border-border px-3 py-2.5">
        <Brain aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
        <h2 className="text-sm font-medium">BRYMemory</h2>
        <span className="ml-auto flex items-center gap-1.5 text-[11px] text-muted-foreground">
          <span aria-hidden="true" data-testid="memory-status-dot" data-tone={tone} className={mergeClassNames("size-2 rounded-full", DOT_CLASSES[tone])} />
          <span data-testid="memory-status-text">{status?.state ?? "ready"}</span>
        </span>
      </header>
      <div role="tablist" aria-label="Memory" className="flex gap-0.5 overflow-x-auto border-b border-border px-2 py-1.5">
        {MEMORY_TABS.map(({ id, label }) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={memory.tab === id}
            onClick={() => memory.setTab(id)}
            className={mergeClassNames(
              "shrink-0 rounded-md px-2.5 py-1 text-xs transition-colors",
              memory.tab === id ? "bg-accent font-medium text-foreground" : "text-muted-foreground hover:bg-accent/60",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      {error && (
        <div role="alert" className="mx-3 mt-2 rounded-md border border-red-500/40 bg-red-500/10 px-2.5 py-2 text-xs break-words text-red-500">
          {error}
        </div>
      )}
      <div
        role="tabpanel"
        aria-label={MEMORY_TABS.find(({ id }) => id === memory.tab)?.label}
        className="min-h-0 flex-1 overflow-auto p-3"
      >
        {content}
      </div>
      {selected && <SelectedItem node={selected} onClose={() => memory.setSelected(null)} />}
    </div>
  );
}
