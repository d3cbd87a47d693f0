// One terminal pane: the frame around a terminal session's widget, with its header and drops.
import { useCallback, useRef } from "react";
import { ImageDown } from "lucide-react";
import { usePaneActive } from "@/panes/AgentActivityContext";
import { usePaneDragHover } from "@/panes/usePaneDragHover";
import { terminalTitleKey } from "@/store/sharedKeys";
import type { DropPosition, SplitDirection, TerminalPane as TerminalNode } from "@/panes/paneTree";
import { storeDelete } from "@/store/storeCache";
import { typeIntoPane } from "./terminalWidget";
import { PaneHeader } from "./PaneHeader";
import { usePaneDrops } from "./usePaneDrops";
import { useTerminalSession } from "./useTerminalSession";
import { useTerminalTitle } from "./useTerminalTitle";

export interface TerminalPaneProps {
  pane: TerminalNode;
  spaceId: string;
  isActive: boolean;
  isDragging: boolean;
  dropZone?: DropPosition | null;
  maximizedId?: string | null;
  workdir?: string | null;
  onActivate: () => void;
  onSplit: (paneId: string, direction: SplitDirection) => void;
  onClose: (paneId: string) => void;
  onDragStart: (paneId: string) => void;
  onMaximize: (paneId: string | null) => void;
}

const ZONE_CLASS: Record<DropPosition, string> = {
  left: "left-0 top-0 h-full w-1/4",
  right: "right-0 top-0 h-full w-1/4",
  top: "left-0 top-0 h-1/4 w-full",
  bottom: "bottom-0 left-0 h-1/4 w-full",
  center: "inset-0",
};

export function TerminalPane(props: TerminalPaneProps) {
  const { pane, spaceId, isActive, isDragging, dropZone, maximizedId, workdir } = props;
  const paneId = pane.id;
  const rootRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  useTerminalSession(paneId, spaceId, workdir, areaRef);
  const [title, setTitle] = useTerminalTitle(spaceId, paneId);
  const agentRunning = usePaneActive(spaceId, paneId);
  const dragHover = usePaneDragHover(paneId);

  const send = useCallback((text: string) => typeIntoPane(paneId, text), [paneId]);
  usePaneDrops(paneId, rootRef, send);

  const isMaximized = maximizedId === paneId;
  const hidden = !!maximizedId && !isMaximized;
  return (
    <div
      ref={rootRef}
      data-pane-id={paneId}
      className={`${isMaximized ? "absolute inset-0 z-20" : "relative h-full w-full"} overflow-hidden bg-[#0d0d0f] ${
        isDragging ? "opacity-40" : ""
      } ${hidden ? "pointer-events-none invisible" : ""}`}
      onMouseDownCapture={props.onActivate}
    >
      <PaneHeader
        paneId={paneId}
        title={title}
        isActive={isActive}
        agentRunning={agentRunning}
        isMaximized={isMaximized}
        workdir={workdir}
        onRename={setTitle}
        onDragStart={() => props.onDragStart(paneId)}
        onSplit={(direction) => props.onSplit(paneId, direction)}
        onToggleMaximize={() => props.onMaximize(isMaximized ? null : paneId)}
        onClose={() => {
          storeDelete(terminalTitleKey(spaceId, paneId));
          props.onClose(paneId);
        }}
      />
      <div ref={areaRef} data-testid="terminal-area" className="absolute bottom-1 left-1 right-1 top-[60px]" />
      {isActive && <div className="pointer-events-none absolute inset-0 z-10 border border-[#22c55e]/60" />}
      {dragHover && !isDragging && (
        <div className="pointer-events-none absolute inset-2 z-20 flex flex-col items-center justify-center gap-2 rounded-lg border-2 border-dashed border-[#22c55e]/70 bg-black/50 text-sm text-neutral-200">
          <ImageDown size={28} />
          Drop screenshot here
        </div>
      )}
      {dropZone && <div className={`pointer-events-none absolute z-20 bg-[#22c55e]/20 ${ZONE_CLASS[dropZone]}`} />}
    </div>
  );
}
