// The codebase memory in the running app: a shown space with a folder is indexed by the view's
// timer, and a task added in the Kanban view becomes a note that search finds.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { addColumn, addTask, gitEnvironment, openTool, seedSpace } from "./tools-support.mjs";

const SPACE = "space-memory";
let home;
let project;

before(() => {
  home = makeHome();
  project = join(home, "project");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "src", "widget.ts"), "export function brambleWidget(size: number) {\n  return size * 2;\n}\n");
  seedSpace(home, { id: SPACE, workdir: project });
});

after(() => {
  if (home) removeHome(home);
});

const invoke = (page, command, args) =>
  page.evaluate(([name, values]) => window.__brambleyardTest.invoke(name, values), [command, args]);

test("a shown space is indexed by the view's timer and a Kanban task is found by search", async () => {
  const app = await openApp({ home, env: gitEnvironment(home) });
  try {
    const space = { spaceId: SPACE, workdir: project };
    const status = await waitFor(async () => {
      const current = await invoke(app.page, "memory_status", space);
      return current.state === "ready" ? current : null;
    }, { what: "the space indexed" });
    assert.equal(status.indexedFiles, 1);
    assert.ok(status.symbols >= 1);
    assert.ok(app.calls.some((call) => call.command === "memory_ensure_index" && call.args.spaceId === SPACE));

    const hits = await invoke(app.page, "memory_search", { ...space, query: "brambleWidget" });
    assert.ok(hits.some((hit) => hit.kind === "symbol" && hit.label === "brambleWidget" && hit.source.path === "src/widget.ts"));

    const panel = await openTool(app.page, "Kanban");
    await addColumn(panel, "To do");
    await addTask(panel, "To do", { title: "Polish the zephyrine dial", description: "before the release" });
    const found = await waitFor(async () => {
      const results = await invoke(app.page, "memory_search", { spaceId: SPACE, query: "zephyrine" });
      return results.find((hit) => hit.kind === "kanban_task") ?? null;
    }, { what: "the task found by memory search" });
    assert.equal(found.label, "Polish the zephyrine dial");
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
  }
});
