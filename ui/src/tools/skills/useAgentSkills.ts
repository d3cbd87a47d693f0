// Loads the skills catalogue for a project folder, again whenever the folder changes or on demand.
import { useCallback, useEffect, useRef, useState } from "react";
import { listAgentSkills, type AgentSkill } from "@/ipc/skills";

export function useAgentSkills(workdir: string | undefined) {
  const [skills, setSkills] = useState<AgentSkill[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const latest = useRef(0);

  const load = useCallback(async () => {
    const call = ++latest.current;
    setLoading(true);
    setError(null);
    try {
      const list = await listAgentSkills(workdir ?? null);
      if (call === latest.current) setSkills(list);
    } catch (failure) {
      if (call === latest.current) setError(failure instanceof Error ? failure.message : "Unable to load agent skills.");
    } finally {
      if (call === latest.current) setLoading(false);
    }
  }, [workdir]);

  useEffect(() => {
    void load();
    return () => {
      latest.current += 1;
    };
  }, [load]);

  return { skills, loading, error, reload: load };
}
