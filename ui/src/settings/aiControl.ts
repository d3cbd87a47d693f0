// How one agent row of the AI Control section reads: its icon, its state word and whether its
// message shows.
import type { McpClientStatus } from "@/ipc/mcp";

export type AgentRowIcon = "failed" | "connected" | "outdated" | "idle";

export interface AgentRowView {
  icon: AgentRowIcon;
  state: "Not installed" | "Manual setup" | "Failed" | "Connected" | "Outdated" | "Ready";
  tone: "red" | "green" | "amber" | "muted";
  showMessage: boolean;
}

export function agentRowView(status: McpClientStatus): AgentRowView {
  const icon: AgentRowIcon =
    status.success === false ? "failed" : status.configured ? "connected" : status.outdated ? "outdated" : "idle";
  const state = !status.installed
    ? "Not installed"
    : !status.supported
      ? "Manual setup"
      : status.success === false
        ? "Failed"
        : status.configured
          ? "Connected"
          : status.outdated
            ? "Outdated"
            : "Ready";
  const tone = state === "Failed" ? "red" : state === "Connected" ? "green" : state === "Outdated" ? "amber" : "muted";
  // An outdated row says why the agent no longer connects and that "Connect all" mends it.
  const showMessage = status.success !== null || (status.installed && !status.supported) || state === "Outdated";
  return { icon, state, tone, showMessage };
}
