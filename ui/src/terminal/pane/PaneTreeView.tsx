// Lays a space's panes out by its pane tree: terminals at the leaves, splits with dividers.
import { useRef } from "react";
import type { DropPosition, Pane, SplitDirection, SplitPane } from "@/panes/paneTree";
import { PaneDivider } from "./PaneDivider";
import { TerminalPane } from "./TerminalPane";

export interface PaneTreeViewProps {
  pane: Pane;
  spaceId: string;
  activeId?: string | null;
  draggingId?: string | null;
  dragOver?: { targetId: string; zone: DropPosition } | null;
  maximizedId?: string | null;
  workdir?: string | null;
  onActivate: (paneId: string) => void;
  onSplit: (paneId: string, direction: SplitDirection) => void;
  onClose: (paneId: string) => void;
  onRatio: (splitId: string, ratio: number) => void;
  onDragStart: (paneId: string) => void;
  onMaximize: (paneId: string | null) => void;
}

function SplitView({ split, ...props }: PaneTreeViewProps & { split: SplitPane }) {
  const box = useRef<HTMLDivElement>(null);
  const horizontal = split.direction === "h";
  const onDelta = (pixels: number) => {
    const rect = box.current?.getBoundingClientRect();
    const size = (horizontal ? rect?.width : rect?.height) ?? 0;
    if (size <= 0) return;
    props.onRatio(split.id, split.ratio + pixels / size);
  };
  // No position on the boxes: a maximized pane covers the whole pane area, not just its cell.
  return (
    <div ref={box} className={`flex h-full min-h-0 w-full min-w-0 ${horizontal ? "flex-row" : "flex-col"}`}>
      <div className="flex min-h-0 min-w-0" style={{ flex: `${split.ratio} 1 0%` }}>
        <PaneTreeView key={split.first.id} {...props} pane={split.first} />
      </div>
      <PaneDivider direction={split.direction} onDelta={onDelta} />
      <div className="flex min-h-0 min-w-0" style={{ flex: `${1 - split.ratio} 1 0%` }}>
        <PaneTreeView key={split.second.id} {...props} pane={split.second} />
      </div>
    </div>
  );
}

export function PaneTreeView(props: PaneTreeViewProps) {
  const { pane } = props;
  if (pane.type === "split") return <SplitView {...props} split={pane} />;
  return (
    <TerminalPane
      pane={pane}
      spaceId={props.spaceId}
      isActive={props.activeId === pane.id}
      isDragging={props.draggingId === pane.id}
      dropZone={props.dragOver?.targetId === pane.id ? props.dragOver.zone : null}
      maximizedId={props.maximizedId}
      workdir={props.workdir}
      onActivate={() => props.onActivate(pane.id)}
      onSplit={props.onSplit}
      onClose={props.onClose}
      onDragStart={props.onDragStart}
      onMaximize={props.onMaximize}
    />
  );
}
