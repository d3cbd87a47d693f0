// Typed calls of the agent control server's commands.
import { invoke } from "./index";

/** Answers the approval prompt `id`; true when the waiting tool call acts on the answer. */
export function resolveMcpApproval(id: string, approved: boolean): Promise<boolean> {
  return invoke<boolean>("resolve_mcp_approval", { id, approved });
}
