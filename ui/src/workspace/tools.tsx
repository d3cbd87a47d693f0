// The tool panel's views, each loaded on first use. A tool whose view is not built yet shows a
// placeholder in its place.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import type { ToolId } from "./toolPanelSettings";

/** Everything a tool view may be handed; each entry picks what its view takes. */
export interface ToolViewInputs {
  spaceId: string;
  defaultUrl?: string;
  workdir?: string;
  /** View active, panel open, this tool selected. */
  enabled: boolean;
  /** As `enabled`, and the panel not being resized. */
  isVisible: boolean;
  isOverlayOpen: boolean;
  onMentionTask: (task: { id: string; title: string }) => void;
}

type ToolView = LazyExoticComponent<ComponentType<ToolViewInputs>>;

function placeholder(label: string): ToolView {
  return lazy(async () => ({
    default: function ToolPlaceholder() {
      return (
        <div className="flex h-full items-center justify-center p-6 text-center text-sm text-muted-foreground">
          The {label} tool is not available yet.
        </div>
      );
    },
  }));
}

export const toolViews: Record<ToolId, ToolView> = {
  browser: placeholder("Browser"),
  editor: placeholder("Editor"),
  kanban: placeholder("Kanban"),
  git: lazy(async () => {
    const { GitWorkspace } = await import("@/tools/git/GitView");
    return { default: ({ workdir, enabled }: ToolViewInputs) => <GitWorkspace workdir={workdir} enabled={enabled} /> };
  }),
  skills: placeholder("Skills"),
  apps: placeholder("Apps"),
  memory: placeholder("Memory"),
};
