// The tool panel's views, each loaded on first use.
import { lazy, type ComponentType, type LazyExoticComponent } from "react";
import { useConfirm } from "@/app/ConfirmProvider";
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

export const toolViews: Record<ToolId, ToolView> = {
  browser: lazy(async () => {
    const { BrowserWorkspace } = await import("@/tools/browser/BrowserWorkspace");
    return {
      default: ({ spaceId, defaultUrl, isVisible, isOverlayOpen }: ToolViewInputs) => (
        <BrowserWorkspace spaceId={spaceId} defaultUrl={defaultUrl} isVisible={isVisible} isOverlayOpen={isOverlayOpen} />
      ),
    };
  }),
  editor: lazy(async () => {
    const { EditorWorkspace } = await import("@/tools/editor/EditorWorkspace");
    return {
      default: function EditorTool({ workdir, spaceId }: ToolViewInputs) {
        const confirm = useConfirm();
        return <EditorWorkspace workdir={workdir} spaceId={spaceId} confirm={confirm} />;
      },
    };
  }),
  kanban: lazy(async () => {
    const { KanbanWorkspace } = await import("@/tools/kanban/KanbanWorkspace");
    return {
      default: function KanbanTool({ spaceId, onMentionTask }: ToolViewInputs) {
        const confirm = useConfirm();
        return <KanbanWorkspace spaceId={spaceId} onMentionTask={onMentionTask} confirm={confirm} />;
      },
    };
  }),
  git: lazy(async () => {
    const { GitWorkspace } = await import("@/tools/git/GitView");
    return {
      default: function GitTool({ workdir, enabled }: ToolViewInputs) {
        const confirm = useConfirm();
        return <GitWorkspace workdir={workdir} enabled={enabled} confirm={confirm} />;
      },
    };
  }),
  skills: lazy(async () => {
    const { SkillsWorkspace } = await import("@/tools/skills/SkillsWorkspace");
    return { default: ({ workdir }: ToolViewInputs) => <SkillsWorkspace workdir={workdir} /> };
  }),
  apps: lazy(async () => {
    const { AppLauncherWorkspace } = await import("@/tools/apps/AppLauncherWorkspace");
    return {
      default: ({ spaceId, workdir, enabled }: ToolViewInputs) => (
        <AppLauncherWorkspace spaceId={spaceId} workdir={workdir} enabled={enabled} />
      ),
    };
  }),
  memory: lazy(async () => {
    const { MemoryWorkspace } = await import("@/tools/memory/MemoryWorkspace");
    return {
      default: ({ spaceId, workdir, enabled }: ToolViewInputs) => (
        <MemoryWorkspace spaceId={spaceId} workdir={workdir} enabled={enabled} />
      ),
    };
  }),
};
