// The column of tools at the right edge: tabs, the loaded tool views, and the resize handle.
import { Suspense } from "react";
import { AppWindow, Bot, Brain, Columns3, FileCode2, GitBranch, Globe, type LucideIcon } from "lucide-react";
import { mergeClassNames } from "@/kit";
import { toolViews, type ToolViewInputs } from "./tools";
import { TOOLS, type ToolId } from "./toolPanelSettings";
import type { ToolPanelState } from "./useToolPanel";

const TOOL_ICONS: Record<ToolId, LucideIcon> = {
  browser: Globe,
  editor: FileCode2,
  kanban: Columns3,
  git: GitBranch,
  skills: Bot,
  apps: AppWindow,
  memory: Brain,
};

export interface ToolPanelProps {
  panel: ToolPanelState;
  /** Inputs common to all tools; `enabled` and `isVisible` are worked out per tool here. */
  inputs: Omit<ToolViewInputs, "enabled" | "isVisible">;
  isActive: boolean;
}

export function ToolPanel({ panel, inputs, isActive }: ToolPanelProps) {
  return (
    <aside
      aria-label="Tools"
      className={mergeClassNames(
        "relative flex h-full shrink-0 flex-col border-l border-border bg-background shadow-xl",
        !panel.open && "hidden",
      )}
      style={{ width: panel.width }}
    >
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize tool panel"
        className="absolute top-0 bottom-0 -left-0.5 z-10 w-1 cursor-col-resize hover:bg-primary/40"
        onMouseDown={(event) => {
          event.preventDefault();
          panel.beginResize();
        }}
      />
      <div role="tablist" className="workspace-toolbar-scroll flex h-9 shrink-0 items-center gap-1 border-b border-border px-2">
        {TOOLS.map(({ id, label }) => {
          const Icon = TOOL_ICONS[id];
          const selected = panel.tool === id;
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={selected}
              title={label}
              aria-label={label}
              className={mergeClassNames(
                "workspace-tab flex h-7 shrink-0 items-center gap-1.5 rounded-md px-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground",
                selected && "bg-primary/15 text-primary hover:text-primary",
              )}
              onClick={() => panel.select(id)}
            >
              <Icon className="size-3.5" aria-hidden="true" />
              <span className="workspace-action-label">{label}</span>
            </button>
          );
        })}
      </div>
      <div className="relative min-h-0 flex-1">
        {TOOLS.filter(({ id }) => panel.loaded.has(id)).map(({ id, label }) => {
          const View = toolViews[id];
          const selected = panel.tool === id;
          const enabled = isActive && panel.open && selected;
          return (
            <div key={id} role="tabpanel" aria-label={label} className={mergeClassNames("absolute inset-0", !selected && "hidden")}>
              <Suspense
                fallback={<div className="flex h-full items-center justify-center text-sm text-muted-foreground">Loading tool…</div>}
              >
                <View {...inputs} enabled={enabled} isVisible={enabled && !panel.resizing} />
              </Suspense>
            </div>
          );
        })}
      </div>
    </aside>
  );
}
