// The saved sessions of one agent for the resume menu, loaded while the menu is open.
import { useCallback, useEffect, useRef, useState } from "react";
import { listAgentSessions, type AgentSession } from "@/ipc/terminal";

export const RESUME_LIST_LIMIT = 60;

export function useAgentSessions(open: boolean, agent: string, supported: boolean, workdir: string | null) {
  const [sessions, setSessions] = useState<AgentSession[]>([]);
  const [loading, setLoading] = useState(false);
  // Only the answer of the newest request counts, whatever order the answers come in.
  const request = useRef(0);

  const load = useCallback(() => {
    const id = ++request.current;
    if (!supported) {
      setSessions([]);
      setLoading(false);
      return;
    }
    setLoading(true);
    listAgentSessions(agent, workdir, RESUME_LIST_LIMIT)
      .then((list) => {
        if (id === request.current) setSessions(Array.isArray(list) ? list : []);
      })
      .catch(() => {
        if (id === request.current) setSessions([]);
      })
      .finally(() => {
        if (id === request.current) setLoading(false);
      });
  }, [agent, supported, workdir]);

  useEffect(() => {
    if (open) load();
  }, [open, load]);

  return { sessions, loading, reload: load };
}
