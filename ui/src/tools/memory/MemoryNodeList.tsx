// Memory items as a list of buttons: title and kind, summary, and where the item comes from.
import type { UiNode } from "@/ipc/memory";
import { sourceText } from "./memoryView";

export function MemoryNodeList({ nodes, onSelect }: { nodes: readonly UiNode[]; onSelect(node: UiNode): void }) {
  return (
    <ul className="flex flex-col gap-1.5">
      {nodes.map((node) => (
        <li key={node.id}>
          <button
            type="button"
            data-testid="memory-item"
            className="flex w-full flex-col gap-1 rounded-md border border-border bg-card px-2.5 py-2 text-left transition-colors hover:bg-accent"
            onClick={() => onSelect(node)}
          >
            <span className="flex min-w-0 items-center gap-2">
              <span className="min-w-0 flex-1 truncate text-xs font-medium">{node.label}</span>
              <span className="shrink-0 rounded bg-muted px-1.5 py-0.5 text-[9px] font-semibold tracking-wide text-muted-foreground uppercase">
                {node.kind}
              </span>
            </span>
            {node.summary && <span className="line-clamp-3 text-[11px] text-muted-foreground">{node.summary}</span>}
            {node.source && (
              <span className="truncate font-mono text-[10px] text-muted-foreground">{sourceText(node.source)}</span>
            )}
          </button>
        </li>
      ))}
    </ul>
  );
}
