// How one agent row of the AI Control section reads: its icon, its state word and whether its
// message shows.
import type { McpClientStatus } from "@/ipc/mcp";

export type AgentRowIcon = "failed" | "connected" | "attention" | "idle";

export interface AgentRowView {
  icon: AgentRowIcon;
  state: "Not installed" | "Manual setup" | "Failed" | "Registered" | "Connected" | "Outdated" | "Ready";
  tone: "red" | "green" | "amber" | "muted";
  showMessage: boolean;
}

export function agentRowView(status: McpClientStatus): AgentRowView {
  const state = !status.installed
    ? "Not installed"
    : !status.supported
      ? "Manual setup"
      : status.success === false
        ? "Failed"
        : status.configured && status.trust_required
          ? "Registered"
          : status.configured
            ? "Connected"
            : status.outdated
              ? "Outdated"
              : "Ready";
  const attention = state === "Registered" || state === "Outdated";
  const icon: AgentRowIcon =
    status.success === false ? "failed" : attention ? "attention" : status.configured ? "connected" : "idle";
  const tone = state === "Failed" ? "red" : state === "Connected" ? "green" : attention ? "amber" : "muted";
  // An amber row says why the agent does not connect and what mends it.
  const showMessage = status.success !== null || (status.installed && !status.supported) || attention;
  return { icon, state, tone, showMessage };
}
