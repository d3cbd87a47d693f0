// How one agent row of the AI Control section reads: its icon, its state word and whether its
// message shows.
import type { McpClientStatus } from "@/ipc/mcp";

export type AgentRowIcon = "failed" | "connected" | "idle";

export interface AgentRowView {
  icon: AgentRowIcon;
  state: "Not installed" | "Manual setup" | "Failed" | "Connected" | "Ready";
  tone: "red" | "green" | "muted";
  showMessage: boolean;
}

export function agentRowView(status: McpClientStatus): AgentRowView {
  const icon: AgentRowIcon = status.success === false ? "failed" : status.configured ? "connected" : "idle";
  const state = !status.installed
    ? "Not installed"
    : !status.supported
      ? "Manual setup"
      : status.success === false
        ? "Failed"
        : status.configured
          ? "Connected"
          : "Ready";
  const tone = state === "Failed" ? "red" : state === "Connected" ? "green" : "muted";
  const showMessage = status.success !== null || (status.installed && !status.supported);
  return { icon, state, tone, showMessage };
}
