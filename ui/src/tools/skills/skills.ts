// Pure helpers of the Skills view: the scope filter, the search and the card badges.
import type { AgentSkill } from "@/ipc/skills";

export type ScopeFilter = "all" | "built-in" | "project" | "global" | "system";

export const SCOPE_FILTERS: readonly { id: ScopeFilter; label: string }[] = [
  { id: "all", label: "All" },
  { id: "built-in", label: "Built-in" },
  { id: "project", label: "Project" },
  { id: "global", label: "Global" },
  { id: "system", label: "System" },
];

/** The filter row's label of a scope, or the scope itself when the row has none. */
export function scopeLabel(scope: string): string {
  return SCOPE_FILTERS.find((filter) => filter.id === scope && filter.id !== "all")?.label ?? scope;
}

/** Loaded skills per filter button, counted before any search. */
export function scopeCounts(skills: readonly AgentSkill[]): Record<ScopeFilter, number> {
  const counts: Record<ScopeFilter, number> = { all: skills.length, "built-in": 0, project: 0, global: 0, system: 0 };
  for (const skill of skills) if (skill.scope in counts && skill.scope !== "all") counts[skill.scope as ScopeFilter] += 1;
  return counts;
}

export function matchesSearch(skill: AgentSkill, search: string): boolean {
  const needle = search.trim().toLowerCase();
  if (!needle) return true;
  return [skill.name, skill.description, skill.source].some((text) => text.toLowerCase().includes(needle));
}

export function visibleSkills(skills: readonly AgentSkill[], scope: ScopeFilter, search: string): AgentSkill[] {
  return skills.filter((skill) => (scope === "all" || skill.scope === scope) && matchesSearch(skill, search));
}

/** "alpha-beta" gives "AB": the first letters of the first two parts between "-". */
export function initials(name: string): string {
  return name
    .split("-")
    .filter(Boolean)
    .slice(0, 2)
    .map((part) => [...part][0].toUpperCase())
    .join("");
}
