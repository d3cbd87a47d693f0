import {
  changeAgentCount,
  commandsForSlots,
  countsOfStartupAgents,
  expandAgentCounts,
  startupAgentMap,
  startupAgentOptions,
} from "./agentCounts";

const CLAUDE = "claude --dangerously-skip-permissions";

describe("agent counters", () => {
  it("offers every agent option but the plain terminal, in catalogue order", () => {
    expect(startupAgentOptions.map((option) => option.label)).toEqual(["Claude", "Codex", "pi", "Droid", "opencode", "Gemini CLI"]);
  });

  it("rises only while the total stays within the panes and always falls", () => {
    const cases: { name: string; counts: Record<string, number>; command: string; delta: 1 | -1; panes: number; expected: Record<string, number> }[] = [
      { name: "first agent", counts: {}, command: "codex", delta: 1, panes: 2, expected: { codex: 1 } },
      { name: "grid full", counts: { codex: 1, pi: 1 }, command: "pi", delta: 1, panes: 2, expected: { codex: 1, pi: 1 } },
      { name: "one agent fills the grid", counts: { codex: 4 }, command: "codex", delta: 1, panes: 4, expected: { codex: 4 } },
      { name: "minus at zero", counts: { codex: 1 }, command: "pi", delta: -1, panes: 2, expected: { codex: 1 } },
      { name: "minus", counts: { codex: 2 }, command: "codex", delta: -1, panes: 2, expected: { codex: 1 } },
      // The grid shrank after assigning: the surplus can still be taken away one by one.
      { name: "minus above a shrunk grid", counts: { [CLAUDE]: 3, codex: 1 }, command: CLAUDE, delta: -1, panes: 1, expected: { [CLAUDE]: 2, codex: 1 } },
      { name: "plus above a shrunk grid", counts: { [CLAUDE]: 3 }, command: "codex", delta: 1, panes: 1, expected: { [CLAUDE]: 3 } },
    ];
    for (const c of cases) expect(changeAgentCount(c.counts, c.command, c.delta, c.panes), c.name).toEqual(c.expected);
  });

  it("expands counts in catalogue order whatever order they were set in", () => {
    expect(expandAgentCounts({ gemini: 1, codex: 2, [CLAUDE]: 1 })).toEqual([CLAUDE, "codex", "codex", "gemini"]);
    expect(expandAgentCounts({})).toEqual([]);
  });

  it("lays the expanded list over the grid slots, plain terminals after it", () => {
    const cases: { name: string; counts: Record<string, number>; panes: number; expected: string[] }[] = [
      { name: "2 x 2 with two agents", counts: { [CLAUDE]: 1, codex: 1 }, panes: 4, expected: [CLAUDE, "codex", "", ""] },
      { name: "no agents", counts: {}, panes: 2, expected: ["", ""] },
      // Options late in the catalogue lose their surplus when the grid shrank.
      { name: "shrunk grid", counts: { gemini: 2, [CLAUDE]: 1, pi: 1 }, panes: 2, expected: [CLAUDE, "pi"] },
    ];
    for (const c of cases) expect(commandsForSlots(c.counts, c.panes), c.name).toEqual(c.expected);
  });

  it("pairs the commands with the stored panes and reads a stored map back as counts", () => {
    expect(startupAgentMap({ codex: 1, pi: 1 }, ["t1", "t2", "t3"])).toEqual({ t1: "codex", t2: "pi", t3: "" });
    expect(startupAgentMap({ codex: 3 }, ["t1"])).toEqual({ t1: "codex" });
    expect(countsOfStartupAgents({ t1: "codex", t2: "codex", t3: CLAUDE, t4: " ", t5: "vim" })).toEqual({ codex: 2, [CLAUDE]: 1 });
  });
});
