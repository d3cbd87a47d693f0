import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { afterEach, describe, expect, it } from "vitest";
import { formatBytes, memoryClient, MEMORY_LIMITS } from "./memory";
import { installFakeBackend, type FakeBackend } from "./testing";

describe("formatBytes", () => {
  it.each([
    [undefined, "0 B"],
    [null, "0 B"],
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024, "1.0 MB"],
    [1024 ** 3 - 1, "1024.0 MB"],
    [1024 ** 3, "1.0 GB"],
    [2 ** 40, "1024.0 GB"],
  ])("%s bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe("memoryClient", () => {
  let backend: FakeBackend;
  afterEach(() => backend.uninstall());

  const space = { spaceId: "s1", workdir: "/work/p" };
  const key = { spaceId: "s1", space_id: "s1", workdir: "/work/p" };

  it("sends each command with the argument shape the back end reads", async () => {
    backend = installFakeBackend();
    const settings = { enabled: false, automaticIndexing: true, sessionMemory: true, maxFileSizeKb: 64 };
    const cases: { call: () => Promise<unknown>; command: string; args: Record<string, unknown> }[] = [
      { call: () => memoryClient.getSettings(), command: "memory_get_settings", args: {} },
      { call: () => memoryClient.updateSettings(settings), command: "memory_update_settings", args: { settings } },
      { call: () => memoryClient.status(space), command: "memory_status", args: key },
      { call: () => memoryClient.search(space, "parse"), command: "memory_search", args: { ...key, query: "parse", limit: 30 } },
      { call: () => memoryClient.search(space, "parse", 5), command: "memory_search", args: { ...key, query: "parse", limit: 5 } },
      {
        call: () => memoryClient.context(space, "fix login", 1500),
        command: "memory_context_for_task",
        args: { ...key, task: "fix login", tokenBudget: 1500, token_budget: 1500 },
      },
      {
        call: () => memoryClient.graph(space, ["file", "symbol"], "n1"),
        command: "memory_graph",
        args: { ...key, filters: ["file", "symbol"], focusId: "n1", focus_id: "n1", limit: 50 },
      },
      {
        call: () => memoryClient.graph(space, [], null),
        command: "memory_graph",
        args: { ...key, filters: [], focusId: null, focus_id: null, limit: 50 },
      },
      { call: () => memoryClient.decisions(space), command: "memory_list_decisions", args: key },
      { call: () => memoryClient.handoffs(space), command: "memory_list_handoffs", args: key },
      { call: () => memoryClient.refresh(space), command: "memory_refresh", args: key },
      { call: () => memoryClient.refresh(), command: "memory_refresh", args: {} },
      { call: () => memoryClient.clear(space), command: "memory_clear", args: key },
      { call: () => memoryClient.clear(), command: "memory_clear", args: {} },
      {
        call: () => memoryClient.status({ spaceId: "s2" }),
        command: "memory_status",
        args: { spaceId: "s2", space_id: "s2", workdir: null },
      },
    ];
    for (const c of cases) {
      backend.handle(c.command, () => null);
      backend.calls.length = 0;
      await c.call();
      expect(backend.calls, c.command).toEqual([{ command: c.command, args: c.args }]);
    }
  });

});

describe("MEMORY_LIMITS", () => {
  const REPOSITORY = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
  // Where the back end keeps each number, and its name there.
  const BACK_END: Record<keyof typeof MEMORY_LIMITS, { file: string; name: string }> = {
    SEARCH_DEFAULT: { file: "src/memory/limits.h", name: "SEARCH_DEFAULT" },
    GRAPH_DEFAULT: { file: "src/memory/limits.h", name: "GRAPH_DEFAULT" },
    FILE_KB_MIN: { file: "src/memory/limits.h", name: "FILE_KB_MIN" },
    FILE_KB_MAX: { file: "src/memory/limits.h", name: "FILE_KB_MAX" },
    FILE_KB_DEFAULT: { file: "src/memory/registry.h", name: "max_file_size_kb" },
  };

  it("are the back end's numbers", () => {
    for (const [limit, { file, name }] of Object.entries(BACK_END)) {
      const text = readFileSync(resolve(REPOSITORY, file), "utf8");
      const values = [...text.matchAll(new RegExp(`\\b${name}\\s*=\\s*(\\d+)\\b`, "g"))].map((match) => Number(match[1]));
      expect(values, `${name} in ${file}, against MEMORY_LIMITS.${limit}`).toEqual([MEMORY_LIMITS[limit as keyof typeof MEMORY_LIMITS]]);
    }
  });
});
