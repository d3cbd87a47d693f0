// The agent-activity context: terminal sessions report their agent runs, panes and the
// workspace wheel show them.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from "react";
import { activePaneIdsOf, activePaneKey, activeSpaceIdsOf, applyActivity, type ActivityMap } from "./agentActivity";

export type ReportActivity = (spaceId: string, paneId: string, active: boolean) => void;

export interface AgentActivity {
  activeSpaceIds: ReadonlySet<string>;
  activePaneIds: ReadonlySet<string>;
  reportActivity: ReportActivity;
}

const outside: AgentActivity = {
  activeSpaceIds: new Set(),
  activePaneIds: new Set(),
  reportActivity: () => {},
};

export const AgentActivityContext = createContext<AgentActivity>(outside);

export function AgentActivityProvider({ children }: { children: ReactNode }) {
  const [map, setMap] = useState<ActivityMap>(() => new Map());
  const reportActivity = useCallback<ReportActivity>((spaceId, paneId, active) => {
    setMap((current) => applyActivity(current, spaceId, paneId, active));
  }, []);
  const value = useMemo<AgentActivity>(
    () => ({ activeSpaceIds: activeSpaceIdsOf(map), activePaneIds: activePaneIdsOf(map), reportActivity }),
    [map, reportActivity],
  );
  return <AgentActivityContext.Provider value={value}>{children}</AgentActivityContext.Provider>;
}

export function useActiveSpaceIds(): ReadonlySet<string> {
  return useContext(AgentActivityContext).activeSpaceIds;
}

export function useReportActivity(): ReportActivity {
  return useContext(AgentActivityContext).reportActivity;
}

export function usePaneActive(spaceId: string, paneId: string): boolean {
  return useContext(AgentActivityContext).activePaneIds.has(activePaneKey(spaceId, paneId));
}
