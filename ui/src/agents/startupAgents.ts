// The commands a space's panes type when their terminals are created, kept in the store.
import { storeDelete, storeGet, storeSet } from "@/store/storeCache";

export type StartupAgents = Record<string, string>;

export function startupAgentsKey(spaceId: string): string {
  return "brambleyard-startup-agents-" + spaceId;
}

/** The stored map; entries that are not texts are ignored. */
export function getStartupAgents(spaceId: string): StartupAgents {
  const stored = storeGet(startupAgentsKey(spaceId));
  if (!stored || typeof stored !== "object" || Array.isArray(stored)) return {};
  const agents: StartupAgents = {};
  for (const [paneId, command] of Object.entries(stored)) {
    if (typeof command === "string") agents[paneId] = command;
  }
  return agents;
}

export function getStartupAgent(spaceId: string, paneId: string): string | undefined {
  const agents = getStartupAgents(spaceId);
  return Object.hasOwn(agents, paneId) ? agents[paneId] : undefined;
}

export function setStartupAgents(spaceId: string, agents: StartupAgents): void {
  const kept = Object.fromEntries(Object.entries(agents).filter(([, command]) => command.trim() !== ""));
  if (Object.keys(kept).length === 0) storeDelete(startupAgentsKey(spaceId));
  else storeSet(startupAgentsKey(spaceId), kept);
}

export function clearStartupAgents(spaceId: string): void {
  storeDelete(startupAgentsKey(spaceId));
}
