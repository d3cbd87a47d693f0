// The floating bar at the top of a terminal pane: drag grip, title, agent dots and buttons.
import { useRef, useState } from "react";
import { Columns2, GripHorizontal, Maximize2, Minimize2, Rows2, SquareTerminal, X } from "lucide-react";
import type { SplitDirection } from "@/panes/paneTree";
import { headerButtonClass, ResumeSessionMenu } from "./ResumeSessionMenu";

export interface PaneHeaderProps {
  paneId: string;
  title: string;
  isActive: boolean;
  agentRunning: boolean;
  isMaximized: boolean;
  workdir?: string | null;
  onRename: (title: string) => void;
  onDragStart: () => void;
  onSplit: (direction: SplitDirection) => void;
  onToggleMaximize: () => void;
  onClose: () => void;
}

function TitleField({ title, onRename }: { title: string; onRename: (title: string) => void }) {
  const [editing, setEditing] = useState<string | null>(null);
  // Set once the edit is committed or cancelled, so the blur of the closing field changes nothing.
  const finished = useRef(false);
  if (editing === null) {
    return (
      <button
        type="button"
        title="Rename terminal"
        className="min-w-0 truncate text-xs font-medium text-neutral-200 hover:text-white"
        onClick={() => {
          finished.current = false;
          setEditing(title);
        }}
      >
        {title || "Terminal"}
      </button>
    );
  }
  const commit = () => {
    if (finished.current) return;
    finished.current = true;
    onRename(editing);
    setEditing(null);
  };
  const cancel = () => {
    finished.current = true;
    setEditing(null);
  };
  return (
    <input
      autoFocus
      aria-label="Terminal title"
      placeholder="Terminal"
      value={editing}
      className="min-w-0 flex-1 rounded bg-black/40 px-1.5 py-0.5 text-xs text-neutral-100 outline-none ring-1 ring-neutral-700"
      onFocus={(event) => event.currentTarget.select()}
      onChange={(event) => setEditing(event.currentTarget.value)}
      onBlur={commit}
      onKeyDown={(event) => {
        if (event.key === "Enter") commit();
        else if (event.key === "Escape") cancel();
      }}
    />
  );
}

function AgentDots() {
  return (
    <span title="Agent running" className="flex items-center gap-0.5">
      {[0, 160, 320].map((delay) => (
        <span
          key={delay}
          className="h-1.5 w-1.5 animate-pulse rounded-full bg-[#22c55e]"
          style={{ animationDelay: `${delay}ms` }}
        />
      ))}
    </span>
  );
}

export function PaneHeader(props: PaneHeaderProps) {
  const { isActive, isMaximized } = props;
  return (
    // In a pane too narrow for the whole bar the buttons stay in view and the grip and title are
    // cut off on the left instead: flex-end content overflows at the start. The bar is wide enough
    // for its five buttons (up to the pane's width less a small margin) even where 4/5 is not.
    <div
      className={`absolute left-1/2 top-2 z-10 flex h-12 w-4/5 min-w-[min(11rem,calc(100%-0.5rem))] -translate-x-1/2 items-center justify-end gap-2 overflow-hidden rounded-full border px-3 backdrop-blur ${
        isActive ? "border-[#22c55e]/40 bg-[#22c55e]/15" : "border-neutral-800 bg-neutral-900/80"
      }`}
      onMouseDown={(event) => {
        if (event.button !== 0) return;
        if ((event.target as HTMLElement).closest("button, input")) return;
        event.preventDefault();
        props.onDragStart();
      }}
    >
      <GripHorizontal size={14} className="shrink-0 cursor-grab text-neutral-500" />
      <span
        className={`flex h-6 w-6 shrink-0 items-center justify-center rounded-full ${
          isActive ? "bg-[#22c55e] text-black" : "bg-neutral-800 text-neutral-300"
        }`}
      >
        <SquareTerminal size={13} />
      </span>
      <TitleField title={props.title} onRename={props.onRename} />
      {props.agentRunning && <AgentDots />}
      <div className="ml-auto flex shrink-0 items-center gap-0.5">
        <ResumeSessionMenu paneId={props.paneId} workdir={props.workdir} />
        <button type="button" className={headerButtonClass} title="Split right" aria-label="Split right" onClick={() => props.onSplit("h")}>
          <Columns2 size={14} />
        </button>
        <button type="button" className={headerButtonClass} title="Split down" aria-label="Split down" onClick={() => props.onSplit("v")}>
          <Rows2 size={14} />
        </button>
        <button
          type="button"
          className={headerButtonClass}
          title={isMaximized ? "Restore" : "Maximize"}
          aria-label={isMaximized ? "Restore" : "Maximize"}
          onClick={props.onToggleMaximize}
        >
          {isMaximized ? <Minimize2 size={14} /> : <Maximize2 size={14} />}
        </button>
        <button
          type="button"
          className={`${headerButtonClass} hover:!bg-red-500/20 hover:!text-red-400`}
          title="Close"
          aria-label="Close"
          onClick={props.onClose}
        >
          <X size={14} />
        </button>
      </div>
    </div>
  );
}
