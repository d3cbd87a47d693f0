// The header's menu of an agent's past sessions; choosing one types its resume command.
import { useEffect, useRef, useState } from "react";
import { History, RefreshCw } from "lucide-react";
import { writePty, type AgentSession } from "@/ipc/terminal";
import { sanitizeTerminalText } from "../sanitize";
import { terminalSessions } from "../terminalSession";
import { formatSessionAge } from "./sessionAge";
import { useTerminalServices } from "./TerminalServices";
import { useAgentSessions } from "./useAgentSessions";

export interface ResumeSessionMenuProps {
  paneId: string;
  workdir?: string | null;
}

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

  useEffect(() => {
    if (!open) return;
    const outside = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const escape = (event: KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    // Capture phase: panes and menus that stop the press still close this menu.
    document.addEventListener("mousedown", outside, true);
    document.addEventListener("keydown", escape);
    return () => {
      document.removeEventListener("mousedown", outside, true);
      document.removeEventListener("keydown", escape);
    };
  }, [open]);

  const choose = (session: AgentSession) => {
    const command = agentCatalogue.find((candidate) => candidate.id === session.agent)?.resumeCommand?.(session.id);
    if (!command) return;
    terminalSessions.get(paneId)?.term.focus();
    writePty(paneId, `${sanitizeTerminalText(command)}\r`).catch(() => {});
    setOpen(false);
  };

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
      {open && (
        <div
          role="menu"
          className="absolute right-0 top-full z-30 mt-2 w-80 rounded-md border border-neutral-800 bg-neutral-950 p-2 shadow-xl"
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
                {candidate.label}
              </button>
            ))}
          </div>
          <div className="max-h-80 overflow-y-auto">
            {!supported ? (
              <p className="whitespace-pre-line px-2 py-3 text-xs text-neutral-500">
                {`Session history for ${entry?.label ?? agent} isn't supported yet.\nOnly Claude and Codex expose resumable sessions.`}
              </p>
            ) : loading && sessions.length === 0 ? (
              <p className="px-2 py-3 text-xs text-neutral-500">Loading…</p>
            ) : sessions.length === 0 ? (
              <p className="px-2 py-3 text-xs text-neutral-500">{emptyText}</p>
            ) : (
              sessions.map((session) => <SessionRow key={session.id} session={session} onChoose={() => choose(session)} />)
            )}
          </div>
        </div>
      )}
    </div>
  );
}
