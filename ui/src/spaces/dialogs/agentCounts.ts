// Startup agents in the space dialogs: a count per agent command, and how the counts become one
// command per pane.
import { agentLaunchOptions } from "@/agents/agentCatalogue";

/** The launch options that start an agent (the plain terminal is what an unassigned pane is). */
export const startupAgentOptions = agentLaunchOptions.filter((option) => option.command !== "");

/** Agent command to the number of panes that start it. */
export type AgentCounts = Readonly<Record<string, number>>;

export function totalAgents(counts: AgentCounts): number {
  return Object.values(counts).reduce((sum, count) => sum + count, 0);
}

/**
 * One press of a counter's plus (+1) or minus (-1). A rise never takes the total past the pane
 * count; a fall always applies, so counts left above a grid that shrank can still be lowered.
 */
export function changeAgentCount(counts: AgentCounts, command: string, delta: 1 | -1, paneCount: number): AgentCounts {
  const current = counts[command] ?? 0;
  if (delta < 0) return current === 0 ? counts : { ...counts, [command]: current - 1 };
  const next = Math.min(current + 1, paneCount);
  if (next === current || totalAgents(counts) - current + next > paneCount) return counts;
  return { ...counts, [command]: next };
}

/** Every assigned command in catalogue order, each repeated by its count. */
export function expandAgentCounts(counts: AgentCounts): string[] {
  return startupAgentOptions.flatMap((option) => Array<string>(counts[option.command] ?? 0).fill(option.command));
}

/** Exactly `paneCount` commands, slot by slot; "" where no agent is assigned. */
export function commandsForSlots(counts: AgentCounts, paneCount: number): string[] {
  const commands = expandAgentCounts(counts);
  return Array.from({ length: paneCount }, (_, index) => commands[index] ?? "");
}

/** Pane id to command for the panes in order; panes beyond the list get "". */
export function startupAgentMap(counts: AgentCounts, paneIds: readonly string[]): Record<string, string> {
  const commands = commandsForSlots(counts, paneIds.length);
  return Object.fromEntries(paneIds.map((paneId, index) => [paneId, commands[index]]));
}

/** The counts a stored startup-agent map stands for: its non-blank entries per agent option. */
export function countsOfStartupAgents(agents: Readonly<Record<string, string>>): AgentCounts {
  const counts: Record<string, number> = {};
  for (const command of Object.values(agents)) {
    if (startupAgentOptions.some((option) => option.command === command)) counts[command] = (counts[command] ?? 0) + 1;
  }
  return counts;
}
