// Typed calls of the agent control server's commands.
import { invoke } from "./index";

/** Answers the approval prompt `id`; true when the waiting tool call acts on the answer. */
export function resolveMcpApproval(id: string, approved: boolean): Promise<boolean> {
  return invoke<boolean>("resolve_mcp_approval", { id, approved });
}

export interface McpServerInfo {
  enabled: boolean;
  running: boolean;
  endpoint: string | null;
}

export function getMcpServerInfo(): Promise<McpServerInfo> {
  return invoke<McpServerInfo>("get_mcp_server_info");
}

/** Starts or stops the local server and remembers the choice. */
export function setMcpEnabled(enabled: boolean): Promise<McpServerInfo> {
  return invoke<McpServerInfo>("set_mcp_enabled", { enabled });
}

/** One row per known agent CLI; the record keeps its wire keys. */
export interface McpClientStatus {
  id: string;
  label: string;
  installed: boolean;
  supported: boolean;
  configured: boolean;
  /** Registered for another address or in an earlier form: "Connect all" updates it. */
  outdated: boolean;
  /** Registered, but the CLI loads it only in folders the user has told it to trust. */
  trust_required: boolean;
  success: boolean | null;
  message: string;
}

export function getMcpClientStatuses(): Promise<McpClientStatus[]> {
  return invoke<McpClientStatus[]>("get_mcp_client_statuses");
}

/** Registers the running server with every supported CLI that is installed. */
export function configureMcpClients(): Promise<McpClientStatus[]> {
  return invoke<McpClientStatus[]>("configure_mcp_clients");
}
