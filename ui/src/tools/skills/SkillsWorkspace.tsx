// The Skills tool: the agents' skills of the home and project folders, filtered by scope and
// searched by name, description and source. Read-only.
import { useMemo, useState } from "react";
import { Blocks, Folder, Globe, RefreshCw, Shield, Sparkles } from "lucide-react";
import { Button } from "@/kit/Button";
import { Input } from "@/kit/Input";
import { mergeClassNames } from "@/kit/classNames";
import type { AgentSkill } from "@/ipc/skills";
import { initials, SCOPE_FILTERS, scopeCounts, scopeLabel, visibleSkills, type ScopeFilter } from "./skills";
import { useAgentSkills } from "./useAgentSkills";

const MAX_STAGGERED = 8;

function ScopeBadge({ scope }: { scope: string }) {
  const [Icon, colours] =
    scope === "built-in"
      ? [Sparkles, "bg-green-500/15 text-green-600 dark:text-green-400"]
      : scope === "project"
        ? [Folder, "bg-accent text-accent-foreground"]
        : scope === "system"
          ? [Shield, "bg-sidebar text-sidebar-foreground"]
          : [Globe, "bg-muted text-muted-foreground"];
  return (
    <span className={mergeClassNames("inline-flex items-center gap-1 rounded px-1.5 py-0.5 text-[10px] font-medium", colours)}>
      <Icon aria-hidden="true" className="size-3" />
      {scopeLabel(scope)}
    </span>
  );
}

function SkillCard({ skill, position }: { skill: AgentSkill; position: number }) {
  return (
    <article
      data-testid="skill-card"
      className="flex flex-col gap-2 rounded-lg border border-border bg-card p-3"
      style={{ animation: `skill-card-in 200ms ease-out ${Math.min(position, MAX_STAGGERED) * 35}ms backwards` }}
    >
      <div className="flex items-start gap-2">
        <span className="flex size-8 shrink-0 items-center justify-center rounded-md bg-muted text-xs font-semibold">
          {initials(skill.name)}
        </span>
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h3 className="truncate text-sm font-medium">{skill.name}</h3>
          <div className="flex flex-wrap gap-1">
            <ScopeBadge scope={skill.scope} />
            <span className="rounded bg-muted px-1.5 py-0.5 text-[10px] text-muted-foreground">{skill.source}</span>
          </div>
        </div>
      </div>
      <p className="line-clamp-3 text-xs text-muted-foreground">
        {skill.description || "No description in SKILL.md frontmatter."}
      </p>
      <footer className="mt-auto flex items-center gap-2 text-[10px] text-muted-foreground">
        <span className="min-w-0 flex-1 truncate font-mono" title={skill.path}>
          {skill.path}
        </span>
        {skill.has_agent_metadata && <span className="shrink-0 rounded border border-border px-1">UI meta</span>}
      </footer>
    </article>
  );
}

export function SkillsWorkspace({ workdir }: { workdir?: string }) {
  const { skills, loading, error, reload } = useAgentSkills(workdir);
  const [scope, setScope] = useState<ScopeFilter>("all");
  const [search, setSearch] = useState("");
  const counts = useMemo(() => scopeCounts(skills), [skills]);
  const shown = useMemo(() => visibleSkills(skills, scope, search), [skills, scope, search]);

  return (
    <div className="@container flex h-full min-h-0 flex-col">
      <header className="flex items-start gap-3 border-b border-border p-3">
        <Sparkles aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
        <div className="flex min-w-0 flex-1 flex-col">
          <h2 className="text-sm font-medium">Agent skills</h2>
          <p className="text-[11px] text-muted-foreground">Built-in, global, system, and project skills available to agents.</p>
        </div>
        <Button variant="outline" size="sm" disabled={loading} onClick={() => void reload()}>
          <RefreshCw className={mergeClassNames(loading && "animate-spin")} />
          Refresh
        </Button>
      </header>
      <div className="flex flex-col gap-2 border-b border-border p-3">
        <Input placeholder="Search skills" value={search} onChange={(event) => setSearch(event.target.value)} />
        <div role="group" aria-label="Scope" className="flex flex-wrap gap-1">
          {SCOPE_FILTERS.map((filter) => (
            <button
              key={filter.id}
              type="button"
              aria-pressed={scope === filter.id}
              onClick={() => setScope(filter.id)}
              className={mergeClassNames(
                "inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs outline-none focus-visible:ring-2 focus-visible:ring-ring",
                scope === filter.id ? "bg-accent text-foreground" : "text-muted-foreground hover:text-foreground",
              )}
            >
              {filter.label}
              <span className="text-[10px] tabular-nums opacity-70">{counts[filter.id]}</span>
            </button>
          ))}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto p-3">
        {error ? (
          <div role="alert" className="rounded-md border border-red-500/40 bg-red-500/10 p-3 text-xs text-red-600 dark:text-red-400">
            {error}
          </div>
        ) : loading ? (
          <div className="grid grid-cols-1 gap-2 @lg:grid-cols-2 @4xl:grid-cols-3" aria-busy="true">
            {Array.from({ length: 6 }, (_, index) => (
              <div key={index} className="h-28 animate-pulse rounded-lg bg-muted" />
            ))}
          </div>
        ) : shown.length === 0 ? (
          <div className="flex flex-col items-center gap-2 p-8 text-center text-muted-foreground">
            <Blocks aria-hidden="true" className="size-6" />
            <p className="text-sm font-medium">No skills found</p>
            <p className="text-xs">Try another search or add project skills under .agents/skills.</p>
          </div>
        ) : (
          <div className="grid grid-cols-1 gap-2 @lg:grid-cols-2 @4xl:grid-cols-3">
            {shown.map((skill, position) => (
              <SkillCard key={skill.path} skill={skill} position={position} />
            ))}
          </div>
        )}
      </div>
    </div>
  );
}

export default SkillsWorkspace;
