// Stand-in for the agent-activity provider of the pane layout; renders its children unchanged.
import type { ReactNode } from "react";

export function AgentActivityProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
