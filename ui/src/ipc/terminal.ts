// Typed calls of the terminal-session commands, and of the two commands the terminal panes use
// from the memory and the agents' session logs.
import { Channel, invoke } from "./index";

export interface CreatePtyArgs {
  id: string;
  rows: number;
  cols: number;
  workdir: string | null;
  spaceId: string;
  onData: Channel;
}

export function createPty({ id, rows, cols, workdir, spaceId, onData }: CreatePtyArgs): Promise<void> {
  return invoke("create_pty", { id, rows, cols, workdir, spaceId, shell: null, onData });
}

export function writePty(id: string, data: string): Promise<void> {
  return invoke("write_pty", { id, data });
}

export function resizePty(id: string, rows: number, cols: number): Promise<void> {
  return invoke("resize_pty", { id, rows, cols });
}

export function killPty(id: string): Promise<void> {
  return invoke("kill_pty", { id });
}

export interface AgentSession {
  id: string;
  agent: string;
  title: string;
  cwd: string;
  modified: number;
  message_count: number;
}

export function listAgentSessions(agent: string, cwd: string | null, limit: number): Promise<AgentSession[]> {
  return invoke("list_agent_sessions", { agent, cwd, limit });
}

export function memoryRecordActivity(spaceId: string, workdir: string, agent: string, durationMs: number): Promise<void> {
  return invoke("memory_record_activity", { spaceId, workdir, agent, durationMs });
}
