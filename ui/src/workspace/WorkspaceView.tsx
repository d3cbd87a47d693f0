// The working screen of one space: toolbar, pane area, optional file tree and the tool panel.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { PanelRightClose, PanelRightOpen } from "lucide-react";
import { agentCatalogue, type LaunchOption } from "@/agents/agentCatalogue";
import { setPendingCommand, takePendingCommand } from "@/agents/pendingCommands";
import { getStartupAgent } from "@/agents/startupAgents";
import { terminalIds, type SplitDirection } from "@/panes/paneTree";
import { usePaneLayout } from "@/panes/usePaneLayout";
import { PaneTreeView } from "@/terminal/pane/PaneTreeView";
import { TerminalServicesProvider, useTerminalServices, type TerminalServices } from "@/terminal/pane/TerminalServices";
import { useEndRemovedSessions } from "@/terminal/pane/useEndRemovedSessions";
import { focusPane, setActiveTerminal } from "@/terminal/pane/terminalWidget";
import { RecordingIndicator } from "@/voice/RecordingIndicator";
import { useVoiceInput } from "@/voice/useVoiceInput";
import { FileTree } from "./FileTree";
import { dragPayload } from "./fileTreePaths";
import { handOverText, taskMention } from "./handOver";
import { ToolPanel } from "./ToolPanel";
import { useMaximizeShortcut } from "./useMaximizeShortcut";
import { useMemoryIndexing } from "./useMemoryIndexing";
import { usePaneRearrange } from "./usePaneRearrange";
import { CONTROL_RAIL_PX, useToolPanel } from "./useToolPanel";
import { WorkspaceToolbar } from "./WorkspaceToolbar";

export interface WorkspaceViewProps {
  spaceId: string;
  defaultUrl?: string;
  workdir?: string;
  isActive?: boolean;
  isOverlayOpen?: boolean;
  onToolPanelInsetChange?: (inset: number) => void;
  onOpenSettings?: () => void;
}

/** The page's terminal services, with the pending and startup commands of new panes. */
function useWorkspaceTerminalServices(): TerminalServices {
  const outer = useTerminalServices();
  return useMemo(
    () => ({
      ...outer,
      takePendingCommand,
      getStartupAgent,
      agentCatalogue,
    }),
    [outer],
  );
}

export function WorkspaceView({
  spaceId,
  defaultUrl,
  workdir,
  isActive = true,
  isOverlayOpen = false,
  onToolPanelInsetChange,
  onOpenSettings,
}: WorkspaceViewProps) {
  const layout = usePaneLayout(spaceId, { setPendingCommand });
  const ids = useMemo(() => terminalIds(layout.root), [layout.root]);
  const [chosenActiveId, setActiveId] = useState<string | null>(() => ids[0] ?? null);
  const [chosenMaximizedId, setMaximizedId] = useState<string | null>(null);
  // A pane that left the layout (closed here, in another view or by an agent) is neither active nor maximized.
  const activeId = chosenActiveId !== null && ids.includes(chosenActiveId) ? chosenActiveId : null;
  const maximizedId = chosenMaximizedId !== null && ids.includes(chosenMaximizedId) ? chosenMaximizedId : null;
  if (activeId !== chosenActiveId) setActiveId(activeId);
  if (maximizedId !== chosenMaximizedId) setMaximizedId(maximizedId);

  const [filesShown, setFilesShown] = useState(false);
  const panel = useToolPanel(isActive, onToolPanelInsetChange);
  const rearrange = usePaneRearrange(layout.move);
  const services = useWorkspaceTerminalServices();

  useEndRemovedSessions(layout.root);
  useMaximizeShortcut(isActive, activeId, maximizedId, setMaximizedId);
  useMemoryIndexing(spaceId, workdir, isActive);
  const voice = useVoiceInput(activeId, isActive);

  useEffect(() => {
    if (isActive) setActiveTerminal(activeId);
  }, [isActive, activeId]);

  // The active pane's terminal takes the keyboard focus when the view shows with no dialog over
  // it (a new space, the manager closed), and after a split, a close, a new terminal, or
  // maximizing or restoring a pane from its header's button, so the next keys reach its shell.
  // A click that makes a pane active leaves the focus where it went (a header menu, say).
  const [focusRequests, setFocusRequests] = useState(0);
  const focusTarget = useRef(activeId);
  focusTarget.current = activeId;
  useEffect(() => {
    if (isActive && !isOverlayOpen && focusTarget.current) focusPane(focusTarget.current);
  }, [isActive, isOverlayOpen, focusRequests]);
  const { split, remove } = layout;
  const maximizePane = useCallback((paneId: string | null) => {
    setMaximizedId(paneId);
    setFocusRequests((count) => count + 1);
  }, []);
  const splitPane = useCallback(
    (paneId: string, direction: SplitDirection) => {
      split(paneId, direction);
      setFocusRequests((count) => count + 1);
    },
    [split],
  );
  // Its close button makes a pane active as it is pressed, so closing the active pane makes the
  // pane that takes its place in the layout active: the keys typed next reach a shell. Closing the
  // only pane puts a fresh one in its place, which becomes active whichever pane was.
  const closePane = useCallback(
    (paneId: string) => {
      const replacement = ids.length === 1 && ids[0] === paneId ? crypto.randomUUID() : undefined;
      if (replacement) {
        setActiveId(replacement);
      } else if (paneId === activeId) {
        const rest = ids.filter((id) => id !== paneId);
        setActiveId(rest[Math.min(ids.indexOf(paneId), rest.length - 1)] ?? null);
      }
      remove(paneId, replacement);
      setFocusRequests((count) => count + 1);
    },
    [activeId, ids, remove],
  );

  const newTerminal = useCallback(
    (option: LaunchOption) => {
      const target = activeId ?? ids[ids.length - 1];
      if (!target) return;
      const paneId = crypto.randomUUID();
      if (option.command) setPendingCommand(paneId, option.command);
      split(target, "h", paneId);
      setActiveId(paneId);
      setFocusRequests((count) => count + 1);
    },
    [activeId, ids, split],
  );

  const toolInputs = {
    spaceId,
    defaultUrl,
    workdir,
    isOverlayOpen,
    onMentionTask: (task: { id: string; title: string }) => handOverText(activeId, taskMention(task)),
  };

  const toggleLabel = panel.open ? "Hide panel" : "Show panel";
  return (
    <div className="flex h-full min-h-0 w-full min-w-0 flex-col bg-background" data-space-id={spaceId}>
      <WorkspaceToolbar
        filesShown={filesShown}
        onToggleFiles={() => setFilesShown((shown) => !shown)}
        onNewTerminal={newTerminal}
        onOpenSettings={onOpenSettings}
        voice={voice}
        activeId={activeId}
      />
      <div className="relative flex min-h-0 flex-1">
        <div className="relative flex min-h-0 min-w-0 flex-1" data-testid="pane-area">
          <TerminalServicesProvider value={services}>
            <PaneTreeView
              pane={layout.root}
              spaceId={spaceId}
              activeId={activeId}
              draggingId={rearrange.draggingId}
              dragOver={rearrange.dragOver}
              maximizedId={maximizedId}
              workdir={workdir}
              onActivate={setActiveId}
              onSplit={splitPane}
              onClose={closePane}
              onRatio={layout.updateRatio}
              onDragStart={rearrange.beginDrag}
              onMaximize={maximizePane}
            />
          </TerminalServicesProvider>
        </div>
        {filesShown && (
          <div className="w-56 shrink-0 border-l border-border">
            {workdir ? (
              <FileTree rootPath={workdir} onFileSelect={(path) => handOverText(activeId, dragPayload(path, false))} />
            ) : (
              <p className="p-3 text-xs text-muted-foreground">No working directory set for this workspace.</p>
            )}
          </div>
        )}
        <div aria-hidden="true" className="shrink-0" style={{ width: CONTROL_RAIL_PX }} />
        <ToolPanel panel={panel} inputs={toolInputs} isActive={isActive} />
        <button
          type="button"
          title={toggleLabel}
          aria-label={toggleLabel}
          className="absolute top-1/2 z-30 flex size-7 -translate-y-1/2 items-center justify-center rounded-full border border-border bg-popover text-muted-foreground shadow-md hover:text-foreground"
          style={{ right: panel.inset }}
          onClick={panel.toggle}
        >
          {panel.open ? <PanelRightClose className="size-3.5" /> : <PanelRightOpen className="size-3.5" />}
        </button>
      </div>
      <RecordingIndicator
        phase={voice.phase}
        level={voice.audioLevel}
        banner={voice.banner}
        onStop={() => void voice.stop()}
        onDismiss={voice.dismissBanner}
      />
    </div>
  );
}
