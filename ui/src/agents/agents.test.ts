import { describe, expect, it } from "vitest";
import { installFakeStore } from "@/store/fakeStore";
import { initStore, storeGet } from "@/store/storeCache";
import { agentCatalogue } from "./agentCatalogue";
import { setPendingCommand, takePendingCommand } from "./pendingCommands";
import { clearStartupAgents, getStartupAgent, getStartupAgents, setStartupAgents, startupAgentsKey } from "./startupAgents";

describe("resume commands", () => {
  const resume = (id: string, sessionId: string) => agentCatalogue.find((agent) => agent.id === id)?.resumeCommand?.(sessionId);

  it("resumes plain session ids and refuses anything a shell or the agent would interpret", () => {
    const cases: { agent: string; session: string; command: string | null | undefined }[] = [
      { agent: "claude", session: "0b6c2f1e-9a4d-4c1b-8d0e-2f5a6b7c8d9e", command: "claude --resume 0b6c2f1e-9a4d-4c1b-8d0e-2f5a6b7c8d9e" },
      { agent: "codex", session: "rollout_2026.01.02", command: "codex resume rollout_2026.01.02" },
      { agent: "claude", session: "a; rm -rf ~", command: null },
      { agent: "claude", session: "$(curl x)", command: null },
      { agent: "codex", session: "abc\rdef", command: null },
      { agent: "codex", session: "it's", command: null },
      { agent: "claude", session: "--dangerously-skip-permissions", command: null },
      { agent: "claude", session: "", command: null },
      { agent: "opencode", session: "abc", command: undefined },
    ];
    for (const { agent, session, command } of cases) expect(resume(agent, session), JSON.stringify(session)).toBe(command);
  });
});

describe("pending commands", () => {
  it("hands a command to its pane once and ignores empty ones", () => {
    setPendingCommand("p1", "claude");
    setPendingCommand("p2", "");
    expect(takePendingCommand("p1")).toBe("claude");
    expect(takePendingCommand("p1")).toBeUndefined();
    expect(takePendingCommand("p2")).toBeUndefined();
  });
});

describe("startup agents", () => {
  it("stores non-blank commands as given and deletes the key when none remain", async () => {
    const store = installFakeStore({ [startupAgentsKey("s")]: '{"old":"x"}' });
    await initStore();
    setStartupAgents("s", { a: " claude ", b: "  ", c: "" });
    expect(store.files.get(startupAgentsKey("s"))).toBe('{"a":" claude "}');
    expect(getStartupAgent("s", "a")).toBe(" claude ");
    expect(getStartupAgent("s", "b")).toBeUndefined();
    expect(getStartupAgent("s", "toString")).toBeUndefined();
    setStartupAgents("s", { a: " " });
    expect(store.files.has(startupAgentsKey("s"))).toBe(false);
    setStartupAgents("s", { a: "codex" });
    clearStartupAgents("s");
    expect(storeGet(startupAgentsKey("s"))).toBeNull();
  });

  it("reads a stored value of the wrong shape as empty", async () => {
    installFakeStore({
      [startupAgentsKey("list")]: '["claude"]',
      [startupAgentsKey("text")]: '"claude"',
      [startupAgentsKey("mixed")]: '{"a":"claude","b":3,"c":null}',
    });
    await initStore();
    expect(getStartupAgents("list")).toEqual({});
    expect(getStartupAgents("text")).toEqual({});
    expect(getStartupAgents("mixed")).toEqual({ a: "claude" });
  });
});
