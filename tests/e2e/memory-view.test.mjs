// The Memory view while the memory changes under it: a space made with the view already loaded
// reads "indexing" for its whole first pass (held here until the test lets go), and a decision an
// agent records through the MCP endpoint shows in the open Decisions tab.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, waitFor } from "./harness.mjs";
import { openAppWithMcp, peerRequire } from "./mcp-support.mjs";
import { openTool } from "./tools-support.mjs";
import { createSpaceWithWizard, readStoreFile, seedStore } from "./workflows.mjs";

const { Client } = peerRequire("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = peerRequire("@modelcontextprotocol/sdk/client/streamableHttp.js");

let mcp;
let client;
let hold;
let second;

function project(home, name) {
  const folder = join(home, name);
  mkdirSync(join(folder, "src"), { recursive: true });
  writeFileSync(join(folder, "src", "ledger.ts"), "export function parseLedger(text: string) {\n  return text.split(\"\\n\");\n}\n");
  return folder;
}

// One space whose Memory tool is open at start, so the view's code is loaded when the next space
// is made; every pass waits while the hold file exists.
function seed(home) {
  hold = join(home, "hold-memory-pass");
  writeFileSync(hold, "");
  second = project(home, "second");
  seedStore(dataDirOf(home), {
    "brambleyard-spaces": [{ id: "space-first", name: "First", hue: 140, pinned: true, workdir: project(home, "first") }],
    "brambleyard-active-space": "space-first",
    "brambleyard-tools-sidebar-open": true,
    "brambleyard-tools-sidebar-tool": "memory",
  });
}

before(async () => {
  mcp = await openAppWithMcp({ seed, env: () => ({ BRAMBLEYARD_TEST_MEMORY_HOLD: hold }) });
  client = new Client({ name: "memory-view-peer", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(mcp.url), { requestInit: { headers: { Authorization: `Bearer ${mcp.token}` } } }));
});

after(async () => {
  rmSync(hold, { force: true });
  await client?.close();
  await mcp?.stop();
});

const statusText = (page) => page.getByRole("tabpanel", { name: "Memory", exact: true }).getByTestId("memory-status-text");

test("a new space's first pass reads as indexing from its start, then ready", async () => {
  const { app } = mcp;
  const { page } = app;
  await waitFor(async () => (await statusText(page).textContent()) === "indexing", { what: "the first space's held pass" });

  await createSpaceWithWizard(app, { name: "Second", folder: second });
  const space = readStoreFile(app.dataDir, "brambleyard-spaces").find((stored) => stored.name === "Second");
  const layer = page.locator(`[data-testid="space-layer"][data-space-id="${space.id}"]`);
  const shown = layer.getByTestId("memory-status-text");
  await waitFor(async () => (await shown.textContent()) === "indexing", { what: "the new space's held pass" });
  // Still held: the view reads its status again on the next change it hears of, and shows what it
  // showed during the pass.
  const statusReads = () => app.calls.filter((sent) => sent.command === "memory_status" && sent.args.spaceId === space.id);
  const readsBefore = statusReads().length;
  await page.evaluate(() => window.__brambleyardTest.invoke("test_bridge_emit", { event: "memory-updated", payload: {} }));
  await waitFor(() => statusReads().slice(readsBefore).some((read) => read.answered), { what: "the view's next status read answered" });
  // Two frames: the answer has been rendered by then.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal(await shown.textContent(), "indexing");
  assert.equal(await layer.getByTestId("memory-status-dot").getAttribute("data-tone"), "indexing");

  rmSync(hold, { force: true });
  await waitFor(async () => (await shown.textContent()) === "ready", { what: "the pass to end" });
  assert.deepEqual(app.errors, []);
});

test("a decision an agent records shows in the open Decisions tab", async () => {
  const { page } = mcp.app;
  const panel = await openTool(page, "Memory");
  await panel.getByRole("tab", { name: "Decisions", exact: true }).click();
  await panel.getByText("No architecture decisions recorded yet.").waitFor();
  const space = readStoreFile(mcp.app.dataDir, "brambleyard-spaces").find((stored) => stored.name === "Second");
  const result = await client.callTool({
    name: "memory_record_decision",
    arguments: { space_id: space.id, title: "Keep ledgers as text", body: "They diff well." },
  });
  assert.equal(result.isError, false, result.content[0].text);
  await panel.getByText("Keep ledgers as text", { exact: true }).waitFor();
  await panel.getByText("They diff well.", { exact: true }).waitFor();
  assert.deepEqual(mcp.app.errors, []);
});
