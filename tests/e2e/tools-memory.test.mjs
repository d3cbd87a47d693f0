// The Memory tool and the BRYMemory settings section on a real space: a small git repository is
// indexed by the workspace's own timer, then searched, mapped and cleared through the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, openApp, waitFor } from "./harness.mjs";
import { closeApp, git, makeGitProject, openTool, seedSpace } from "./tools-support.mjs";

const SPACE = "space-memory";
let home;
let env;
let work;
let hold;
let app;
let panel;

before(async () => {
  ({ home, env, work } = makeGitProject("trunk"));
  hold = join(home, "hold-memory-pass");
  mkdirSync(join(work, "src"));
  writeFileSync(
    join(work, "src", "config.ts"),
    "// Reads the settings file.\n\nexport interface Config {\n  name: string;\n}\n\nexport function parseConfig(text: string): Config {\n  return JSON.parse(text) as Config;\n}\n",
  );
  writeFileSync(
    join(work, "src", "main.ts"),
    'import { parseConfig } from "./config";\n\nexport function start(text: string) {\n  return parseConfig(text).name;\n}\n',
  );
  writeFileSync(join(work, "README.md"), "# Fixture\n\nA tiny project for the memory.\n");
  git(work, env, "add", ".");
  git(work, env, "commit", "-q", "-m", "Fixture");
  seedSpace(home, { id: SPACE, workdir: work });
  app = await openApp({ home, env: { ...env, BRAMBLEYARD_TEST_MEMORY_HOLD: hold } });
  panel = await openTool(app.page, "Memory");
});

after(() => closeApp(app, home));

/** What the back end answers the page's own client, for comparing with what the view shows. */
const backendCall = (command, args) =>
  app.page.evaluate(([command, args]) => window.__brambleyardTest.invoke(command, args), [command, args]);
const space = () => ({ spaceId: SPACE, workdir: work });
const memoryTab = (name) => panel.getByRole("tab", { name, exact: true });
const tile = (label) => panel.getByTestId(`tile-${label}`).locator("span").nth(1);
const settingsFile = () => join(dataDirOf(home), "brymemory-settings.json");

async function openSettings() {
  const page = app.page;
  await page.getByRole("button", { name: "Settings", exact: true }).first().click();
  await page.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name: "BRYMemory" }).click();
  const dialog = page.getByRole("dialog", { name: "BRYMemory" });
  await dialog.getByText("Local codebase memory").waitFor();
  return dialog;
}

async function closeSettings(dialog) {
  await dialog.getByRole("button", { name: "Close", exact: true }).first().click();
  await dialog.waitFor({ state: "detached" });
}

test("the space is indexed and the Status tab shows its counts and branch", async () => {
  await memoryTab("Status").click();
  const status = await waitFor(
    async () => {
      const answer = await backendCall("memory_status", space());
      return answer.state === "ready" && answer.indexedFiles >= 3 ? answer : null;
    },
    { what: "the first pass" },
  );
  await waitFor(async () => (await tile("Files").textContent()) === String(status.indexedFiles), {
    what: "the Files tile",
  });
  assert.equal(await tile("Symbols").textContent(), String(status.symbols));
  assert.equal(await tile("Nodes").textContent(), String(status.nodes));
  assert.ok(status.symbols >= 2, `symbols: ${status.symbols}`);
  await panel.getByText("Branch: trunk", { exact: true }).waitFor();
  await panel.getByText(`Commit: ${git(work, env, "rev-parse", "HEAD").slice(0, 12)}`, { exact: true }).waitFor();
  assert.equal(await panel.getByText("Last indexed: Never").count(), 0);
  assert.equal(await panel.getByTestId("memory-status-text").textContent(), "ready");
});

test("a symbol search gives an item, and choosing it shows its path and line", async () => {
  await memoryTab("Search").click();
  await panel.getByPlaceholder("Search files, symbols, decisions…").fill("parseConfig");
  await panel.getByRole("button", { name: "Search", exact: true }).click();
  const hits = await backendCall("memory_search", { ...space(), query: "parseConfig", limit: 30 });
  const symbol = hits.find((hit) => hit.kind !== "file" && hit.source?.path === "src/config.ts" && hit.source.startLine);
  assert.ok(symbol, `a symbol hit in src/config.ts: ${JSON.stringify(hits)}`);
  const item = panel.getByTestId("memory-item").filter({ hasText: symbol.label }).first();
  await item.click();
  const selected = panel.getByRole("region", { name: "Selected item" });
  await selected.getByText(`src/config.ts:${symbol.source.startLine}`, { exact: true }).waitFor();
  await selected.getByRole("button", { name: "Close" }).click();
});

test("the map shows nodes, and selecting one shows it with its neighbours", async () => {
  await memoryTab("Map").click();
  const nodes = panel.getByTestId("map-node");
  await waitFor(async () => (await nodes.count()) > 1, { what: "map nodes" });
  const file = panel.getByRole("button", { name: "src/config.ts", exact: true });
  await file.click();
  const whole = await backendCall("memory_graph", { ...space(), filters: [], limit: 50 });
  const fileNode = whole.nodes.find((node) => node.label === "src/config.ts");
  assert.ok(fileNode, "the file node");
  const focused = await backendCall("memory_graph", {
    ...space(),
    filters: ["file", "symbol", "decision", "task", "session", "test"],
    focusId: fileNode.id,
    limit: 50,
  });
  assert.equal(focused.nodes[0].id, fileNode.id, "the focus comes first");
  assert.ok(focused.nodes.length > 1, "the file has neighbours");
  const want = focused.nodes.slice(0, 50).map((node) => node.label).sort();
  await waitFor(
    async () => JSON.stringify((await nodes.evaluateAll((all) => all.map((g) => g.getAttribute("aria-label")))).sort()) === JSON.stringify(want),
    { what: `the focused map ${JSON.stringify(want)}` },
  );
  assert.equal(await file.getAttribute("aria-pressed"), "true");
  await panel.getByRole("region", { name: "Selected item" }).getByRole("button", { name: "Close" }).click();
});

test("settings: automatic indexing off and a too small file size are written to disk", async () => {
  const dialog = await openSettings();
  await dialog.getByRole("switch", { name: "Automatic indexing" }).click();
  await dialog.getByText("Settings saved").waitFor();
  const size = dialog.getByRole("spinbutton", { name: "Maximum file size" });
  await size.fill("50");
  await size.blur();
  await waitFor(() => existsSync(settingsFile()) && JSON.parse(readFileSync(settingsFile(), "utf8")).maxFileSizeKb === 64, {
    what: "the settings file with 64",
  });
  assert.equal(
    readFileSync(settingsFile(), "utf8"),
    JSON.stringify({ enabled: true, automaticIndexing: false, sessionMemory: true, maxFileSizeKb: 64 }, null, 2),
  );
  assert.equal(await size.inputValue(), "64");
  await closeSettings(dialog);
});

test("Clear, after the confirm, gives zero counts", async () => {
  await memoryTab("Status").click();
  await panel.getByRole("button", { name: "Clear", exact: true }).click();
  const confirm = app.page.getByRole("dialog", { name: "Clear memory index" });
  await confirm.getByText("Clear the complete memory index for this workspace? This cannot be undone.").waitFor();
  await confirm.getByRole("button", { name: "Clear", exact: true }).click();
  for (const label of ["Files", "Symbols", "Nodes"]) {
    await waitFor(async () => (await tile(label).textContent()) === "0", { what: `${label} 0` });
  }
  assert.equal(await panel.getByTestId("memory-status-text").textContent(), "empty");
});

test("Clear memory while a pass runs shows the back end's refusal", async () => {
  writeFileSync(hold, "");
  try {
    await memoryTab("Status").click();
    await panel.getByRole("button", { name: "Rebuild", exact: true }).click();
    await waitFor(async () => (await panel.getByTestId("memory-status-text").textContent()) === "indexing", {
      what: "the held pass",
    });
    const dialog = await openSettings();
    await dialog.getByRole("button", { name: "Clear memory", exact: true }).click();
    const confirm = app.page.getByRole("dialog", { name: "Clear BRYMemory" });
    await confirm.getByText("Clear BRYMemory for all workspaces? This cannot be undone.").waitFor();
    await confirm.getByRole("button", { name: "Clear", exact: true }).click();
    await dialog.getByRole("alert").getByText("Wait for BRYMemory indexing to finish before clearing all memory").waitFor();
    await closeSettings(dialog);
  } finally {
    rmSync(hold, { force: true });
  }
  // Let go, the pass ends and the view follows its event.
  await waitFor(async () => (await panel.getByTestId("memory-status-text").textContent()) === "ready", {
    what: "the pass to end",
  });
  assert.deepEqual(app.errors, []);
});
