// The header's menu of an agent's past sessions; choosing one types its resume command.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { History, RefreshCw } from "lucide-react";
import type { AgentSession } from "@/ipc/terminal";
import { AgentIcon } from "@/kit/AgentIcon";
import { listenDocument, listenWindow } from "@/kit/events";
import { typeIntoPane } from "./terminalWidget";
import { formatSessionAge } from "./sessionAge";
import { useTerminalServices } from "./TerminalServices";
import { useAgentSessions } from "./useAgentSessions";

export interface ResumeSessionMenuProps {
  paneId: string;
  workdir?: string | null;
}

const POPOVER_WIDTH = 320; // w-80
const EDGE_GAP = 8;

export const headerButtonClass =
  "flex h-7 w-7 items-center justify-center rounded-full text-neutral-400 hover:bg-white/10 hover:text-neutral-100 disabled:opacity-40";

function SessionRow({ session, onChoose }: { session: AgentSession; onChoose: () => void }) {
  const count = session.message_count;
  return (
    <button
      type="button"
      className="flex w-full flex-col items-start gap-0.5 rounded px-2 py-1.5 text-left hover:bg-white/5"
      title={`${session.cwd}\n${count} messages`}
      onClick={onChoose}
    >
      <span className="line-clamp-2 text-xs text-neutral-200">{session.title}</span>
      <span className="text-[11px] text-neutral-500">
        {formatSessionAge(session.modified)}
        {count > 0 && ` · ${count} msg`}
      </span>
    </button>
  );
}

export function ResumeSessionMenu({ paneId, workdir }: ResumeSessionMenuProps) {
  const { agentCatalogue } = useTerminalServices();
  const [open, setOpen] = useState(false);
  const [agent, setAgent] = useState("claude");
  const entry = agentCatalogue.find((candidate) => candidate.id === agent);
  const supported = entry?.supported ?? false;
  const { sessions, loading, reload } = useAgentSessions(open, agent, supported, workdir || null);
  const root = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  // The header clips what overflows it, so the popover lives on the body, placed under the trigger.
  const [place, setPlace] = useState<{ top: number; right: number } | null>(null);

  useLayoutEffect(() => {
    if (!open) return;
    const measure = () => {
      const box = root.current?.getBoundingClientRect();
      if (!box) return;
      // Aligned to the trigger's end, but shifted to stay inside a narrow window.
      const widest = window.innerWidth - POPOVER_WIDTH - EDGE_GAP;
      setPlace({ top: box.bottom + EDGE_GAP, right: Math.max(0, Math.min(window.innerWidth - box.right, widest)) });
    };
    measure();
    return listenWindow("resize", measure);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      const target = event.target as Node;
      if (!root.current?.contains(target) && !popover.current?.contains(target)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    // Capture phase: panes and menus that stop the press still close this menu.
    const stopOutside = listenDocument("mousedown", outside, true);
    const stopEscape = listenDocument("keydown", escape);
    return () => {
      stopOutside();
      stopEscape();
    };
  }, [open]);

  const resumeCommandOf = (session: AgentSession) =>
    agentCatalogue.find((candidate) => candidate.id === session.agent)?.resumeCommand?.(session.id) ?? null;

  const choose = (session: AgentSession) => {
    const command = resumeCommandOf(session);
    if (!command) return;
    typeIntoPane(paneId, command, true);
    setOpen(false);
  };

  // A session whose id cannot be typed safely offers no command, so it is not listed.
  const resumable = sessions.filter((session) => resumeCommandOf(session));
  const emptyText = `No saved sessions${workdir ? " for this folder" : ""}.`;
  return (
    <div ref={root} className="relative" onMouseDown={(event) => event.stopPropagation()}>
      <button
        type="button"
        className={headerButtonClass}
        title="Resume a past agent session"
        aria-label="Resume a past agent session"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <History size={14} />
      </button>
      {open &&
        createPortal(
          <div
            ref={popover}
            role="menu"
            style={place ? { top: place.top, right: place.right } : undefined}
            className="fixed z-50 w-80 rounded-md border border-neutral-800 bg-neutral-950 p-2 shadow-xl"
            onMouseDown={(event) => event.stopPropagation()}
          >
            <div className="mb-2 flex items-center justify-between">
              <span className="text-xs font-medium text-neutral-300">Resume session</span>
              <button
                type="button"
                className={headerButtonClass}
                title="Refresh"
                aria-label="Refresh"
                disabled={!supported}
                onClick={reload}
              >
                <RefreshCw size={12} className={loading ? "animate-spin" : ""} />
              </button>
            </div>
            <div className="mb-2 flex flex-wrap gap-1">
              {agentCatalogue.map((candidate) => (
                <button
                  key={candidate.id}
                  type="button"
                  aria-pressed={candidate.id === agent}
                  title={candidate.supported ? candidate.label : `${candidate.label} — history not supported yet`}
                  className={`rounded-full border px-2 py-0.5 text-[11px] ${
                    candidate.id === agent ? "border-[#22c55e] text-neutral-100" : "border-neutral-800 text-neutral-400"
                  } ${!candidate.supported && candidate.id !== agent ? "opacity-50" : ""}`}
                  onClick={() => setAgent(candidate.id)}
                >
                  <span className="flex items-center gap-1">
                    <AgentIcon id={candidate.id} className="size-3" />
                    {candidate.label}
                  </span>
                </button>
              ))}
            </div>
            <div className="max-h-80 overflow-y-auto">
              {!supported ? (
                <p className="whitespace-pre-line px-2 py-3 text-xs text-neutral-500">
                  {`Session history for ${entry?.label ?? agent} isn't supported yet.\nOnly Claude and Codex expose resumable sessions.`}
                </p>
              ) : loading && resumable.length === 0 ? (
                <p className="px-2 py-3 text-xs text-neutral-500">Loading…</p>
              ) : resumable.length === 0 ? (
                <p className="px-2 py-3 text-xs text-neutral-500">{emptyText}</p>
              ) : (
                resumable.map((session) => <SessionRow key={session.id} session={session} onChoose={() => choose(session)} />)
              )}
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
