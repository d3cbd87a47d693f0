// What terminal panes take from the rest of the page (agent catalogue, pending and startup
// commands, the completion chime and native file drops), handed in through one context so the
// panes import nothing of those features.
import { createContext, useContext } from "react";

export interface AgentCatalogueEntry {
  id: string;
  label: string;
  supported: boolean;
  // Null for an id that cannot be typed safely.
  resumeCommand?: (sessionId: string) => string | null;
}

export interface NativeFileDrop {
  paths: string[];
  /** In CSS pixels of the page. */
  position: { x: number; y: number };
}

export interface TerminalServices {
  takePendingCommand(paneId: string): string | null | undefined;
  getStartupAgent(spaceId: string, paneId: string): string | null | undefined;
  agentCatalogue: readonly AgentCatalogueEntry[];
  playCompletionChime(key: string): void;
  /** Subscribes to the desktop shell's file drops; returns the unsubscribe function. */
  subscribeNativeFileDrop?: (handler: (drop: NativeFileDrop) => void) => () => void;
}

export const defaultTerminalServices: TerminalServices = {
  takePendingCommand: () => null,
  getStartupAgent: () => null,
  agentCatalogue: [],
  playCompletionChime: () => {},
};

export const TerminalServicesContext = createContext<TerminalServices>(defaultTerminalServices);

export const TerminalServicesProvider = TerminalServicesContext.Provider;

export function useTerminalServices(): TerminalServices {
  return useContext(TerminalServicesContext);
}
