// Typed call of the skills catalogue; the record keeps its wire keys.
import { invoke } from "./index";

export interface AgentSkill {
  name: string;
  description: string;
  scope: string;
  source: string;
  path: string;
  has_agent_metadata: boolean;
}

export function listAgentSkills(projectPath: string | null): Promise<AgentSkill[]> {
  return invoke<AgentSkill[]>("list_agent_skills", { projectPath });
}
