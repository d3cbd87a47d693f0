// The memory tools through the official MCP SDK client against the real app, on a repository made
// here: sources in two languages, two commits and one uncommitted change.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DEADLINE_MS, dataDirOf, waitFor } from "./harness.mjs";
import { openAppWithMcp, peerRequire } from "./mcp-support.mjs";
import { git, gitEnvironment } from "./tools-support.mjs";
import { seedStore } from "./workflows.mjs";

const { Client } = peerRequire("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = peerRequire("@modelcontextprotocol/sdk/client/streamableHttp.js");

const MATCHING_FILES = 110;
let mcp;
let client;
let folders;

/** The fixture: the main repository, a folder outside git, a clean repository, and a space whose
 * id the memory refuses; memory switched off in the settings. */
function seed(home) {
  const env = { ...gitEnvironment(home), GIT_AUTHOR_DATE: "2026-03-04T05:06:07Z", GIT_COMMITTER_DATE: "2026-03-04T05:06:07Z" };
  folders = { main: join(home, "project"), plain: join(home, "plain"), clean: join(home, "clean") };
  for (const folder of Object.values(folders)) mkdirSync(folder);
  const main = folders.main;
  mkdirSync(join(main, "src", "gen"), { recursive: true });
  writeFileSync(join(main, "src", "ledger.ts"), "export function parseLedger(text: string) {\n  return text.split(\"\\n\");\n}\n");
  writeFileSync(join(main, "tools.py"), "def parse_ledger(text):\n    return text.splitlines()\n");
  // Enough files with one word that every cap shows.
  for (let i = 0; i < MATCHING_FILES; i += 1)
    writeFileSync(join(main, "src", "gen", `part${i}.ts`), `// zebra stripes ${i}\nexport const part${i} = ${i};\n`);
  git(main, env, "init", "-q", "-b", "main");
  git(main, env, "add", ".");
  git(main, env, "commit", "-q", "-m", "first commit");
  writeFileSync(join(main, "tools.py"), "def parse_ledger(text):\n    return text.split()\n");
  git(main, env, "commit", "-q", "-am", "second: split on blanks");
  writeFileSync(join(main, "src", "ledger.ts"), "export function parseLedger(text: string) {\n  return [text];\n}\n");
  writeFileSync(join(home, "outside.txt"), "not in the space\n");

  writeFileSync(join(folders.plain, "notes.md"), "# plain\n");
  writeFileSync(join(folders.clean, "a.txt"), "a\n");
  git(folders.clean, env, "init", "-q", "-b", "main");
  git(folders.clean, env, "add", ".");
  git(folders.clean, env, "commit", "-q", "-m", "only commit");

  const space = (id, workdir) => ({ id, name: id, hue: 140, pinned: false, workdir });
  const dataDir = dataDirOf(home);
  seedStore(dataDir, {
    "brambleyard-spaces": [space("mem-main", main), space("mem-plain", folders.plain), space("mem-clean", folders.clean), space("bad.id", main)],
    "brambleyard-active-space": "mem-main",
  });
  writeFileSync(
    join(dataDir, "brymemory-settings.json"),
    JSON.stringify({ enabled: false, automaticIndexing: false, sessionMemory: true, maxFileSizeKb: 1024 }, null, 2),
  );
}

let hold;

before(async () => {
  mcp = await openAppWithMcp({ seed, env: (home) => ({ BRAMBLEYARD_TEST_MEMORY_HOLD: (hold = join(home, "hold-memory-pass")) }) });
  client = new Client({ name: "memory-peer", version: "1.0.0" });
  await client.connect(new StreamableHTTPClientTransport(new URL(mcp.url), { requestInit: { headers: { Authorization: `Bearer ${mcp.token}` } } }));
  await mcp.app.page.evaluate(() => {
    window.__memoryEvents = [];
    window.__brambleyardTest.listen("memory-updated", (payload) => window.__memoryEvents.push(payload));
  });
});

after(async () => {
  await client?.close();
  await mcp?.stop();
});

async function call(name, args = {}) {
  return client.callTool({ name, arguments: args }, undefined, { timeout: DEADLINE_MS });
}

/** The parsed answer of a call that must succeed. */
async function answer(name, args = {}) {
  const result = await call(name, args);
  assert.equal(result.isError, false, `${name}: ${result.content[0].text}`);
  return JSON.parse(result.content[0].text);
}

async function failure(name, args) {
  const result = await call(name, args);
  assert.equal(result.isError, true, `${name} should fail`);
  return result.content[0].text;
}

const events = () => mcp.app.page.evaluate(() => window.__memoryEvents.splice(0));

let markers = 0;

/** The events that arrived before the one of a marker note recorded now in another space, whose
 * event, going out after every earlier one, ends the wait. Each marker has its own title: a note's
 * id comes from its kind, title and second. */
async function eventsUpToMarker() {
  markers += 1;
  await answer("memory_record_note", { space_id: "mem-plain", title: `marker ${markers}`, body: "marker" });
  const seen = [];
  const isMarker = (event) => event.kind === "note" && event.spaceId === "mem-plain";
  await waitFor(async () => {
    seen.push(...(await events()));
    return seen.some(isMarker);
  }, { what: "the marker's memory-updated" });
  assert.ok(isMarker(seen.at(-1)), JSON.stringify(seen));
  return seen.slice(0, -1);
}

test("the first health call creates the space's memory database", async () => {
  const database = join(dataDirOf(mcp.home), "memory", "mem-clean.sqlite3");
  assert.equal(existsSync(database), false);
  const health = await answer("workspace_health", { space_id: "mem-clean" });
  assert.equal(existsSync(database), true);
  assert.equal(health.memory.workspaceId, "mem-clean");
  assert.equal(health.memory.fileCount, 0);
  assert.equal(health.latestHandoff, null);
});

test("a refresh indexes a space whose memory is switched off, without marking it as indexing", async () => {
  const page = mcp.app.page;
  const uiState = async () => (await page.evaluate(() => window.__brambleyardTest.invoke("memory_status", { spaceId: "mem-main" }))).state;
  // The pass waits to begin while the hold file exists, so the call is surely under way here.
  writeFileSync(hold, "");
  let done = false;
  const refreshed = answer("memory_refresh", {}).finally(() => (done = true));
  const states = [];
  for (let i = 0; i < 5; i += 1) states.push(await uiState());
  assert.equal(done, false);
  rmSync(hold);
  const report = await refreshed;
  assert.deepEqual(states, ["empty", "empty", "empty", "empty", "empty"]);
  assert.ok(report.indexed >= MATCHING_FILES + 2, JSON.stringify(report));
  const seen = await eventsUpToMarker();
  assert.equal(seen.length, 1);
  assert.deepEqual(Object.keys(seen[0]), ["result", "spaceId"]);
  assert.deepEqual(seen[0], { result: Object.fromEntries(Object.entries(report).sort(([a], [b]) => (a < b ? -1 : 1))), spaceId: "mem-main" });
  const status = await answer("memory_status", {});
  assert.ok(status.fileCount >= MATCHING_FILES + 2);
  assert.equal(typeof status.commit, "string");
});

test("limits: search, graph and the context budget", async () => {
  const search = async (args) => (await answer("memory_search", { query: "zebra", ...args })).length;
  assert.equal(await search({ limit: 0 }), 0);
  assert.equal(await search({ limit: 500 }), 100);
  assert.equal(await search({}), 30);

  const graph = async (args) => (await answer("memory_graph", { query: "zebra", ...args })).nodes.length;
  assert.equal(await graph({}), 50);
  assert.equal(await graph({ limit: 0 }), 1);
  // 200 asked; the search behind the graph gives at most 100 nodes.
  assert.equal(await graph({ limit: 1000 }), 100);

  // Fifty notes of about 260 tokens each: every budget below 13,000 cuts the packet.
  for (let i = 0; i < 50; i += 1) await answer("memory_record_note", { title: `budget ${"x".repeat(1000)} ${i}`, body: "budget" });
  const packet = (budget) => answer("memory_context_for_task", budget === undefined ? { task: "budget" } : { task: "budget", token_budget: budget });
  const [absent, tiny, floor, given, huge, ceiling] = await Promise.all([undefined, 10, 256, 4000, 100000, 32000].map(packet));
  assert.deepEqual(tiny, floor);
  assert.deepEqual(huge, ceiling);
  assert.deepEqual(absent, given);
  assert.ok(floor.results.length < given.results.length && given.results.length < ceiling.results.length,
    `${floor.results.length} ${given.results.length} ${ceiling.results.length}`);
  assert.equal(floor.results.length, 1);
  await eventsUpToMarker();
});

test("symbols only from memory_get_symbol", async () => {
  const symbols = await answer("memory_get_symbol", { query: "parseLedger" });
  assert.ok(symbols.length >= 1);
  for (const hit of symbols) assert.equal(hit.kind, "symbol");
  assert.deepEqual(Object.keys(symbols[0]), ["nodeId", "kind", "title", "path", "startLine", "endLine", "snippet", "score", "fresh"]);
  assert.deepEqual(await answer("memory_get_symbol", { query: "zebra" }), []);
  const hits = await answer("memory_search", { query: "zebra" });
  assert.ok(hits.length > 0 && hits.every((hit) => hit.kind === "file"));
});

test("recent changes: the fixture, a clean tree and a folder outside git", async () => {
  const changes = await answer("memory_recent_changes", {});
  assert.deepEqual(Object.keys(changes), ["commits", "indexedCommit", "workingTree"]);
  const lines = changes.commits.split("\n");
  assert.equal(lines.length, 2);
  assert.match(lines[0], /^[0-9a-f]{7,} 2026-03-04 second: split on blanks$/);
  assert.match(lines[1], /^[0-9a-f]{7,} 2026-03-04 first commit$/);
  assert.equal(changes.workingTree, "M src/ledger.ts");
  assert.equal(changes.indexedCommit, (await answer("memory_status", {})).commit);

  const clean = await answer("memory_recent_changes", { space_id: "mem-clean" });
  assert.equal(clean.workingTree, "");
  assert.match(clean.commits, /^[0-9a-f]{7,} 2026-03-04 only commit$/);

  await answer("memory_refresh", { space_id: " mem-plain " });
  assert.deepEqual(await answer("memory_recent_changes", { space_id: "mem-plain" }), { commits: "", indexedCommit: null, workingTree: "" });
  await eventsUpToMarker();
});

test("record tools: failures emit nothing, a handoff goes to the active space and into the health", async () => {
  await eventsUpToMarker();
  assert.equal(await failure("memory_record_note", { title: "  ", body: "body" }), "kind, title and body are required");
  assert.equal(await failure("memory_record_decision", { title: "t", body: "b", source_path: "../outside.txt" }), "source path is outside workspace");
  assert.deepEqual(await eventsUpToMarker(), []);

  const handoff = await answer("memory_record_handoff", { title: "Done for today", body: "next: the parser", source_path: "tools.py" });
  assert.deepEqual(Object.keys(handoff), ["id", "externalId", "kind", "title", "body", "sourcePath", "createdAt", "supersededBy"]);
  assert.equal(handoff.kind, "handoff");
  assert.deepEqual(await eventsUpToMarker(), [{ kind: "handoff", spaceId: "mem-main" }]);

  const health = await answer("workspace_health", {});
  assert.deepEqual(health.latestHandoff, handoff);
  assert.equal(health.memory.workspaceId, "mem-main");
  const refused = await answer("workspace_health", { space_id: "bad.id" });
  assert.equal(refused.spaceId, "bad.id");
  assert.equal(refused.memory, null);
  assert.equal(refused.latestHandoff, null);
});

test("mark superseded answers the two ids and emits nothing", async () => {
  const old = await answer("memory_record_decision", { title: "Use tabs", body: "why" });
  const replacement = await answer("memory_record_decision", { title: "Use spaces", body: "why not" });
  await eventsUpToMarker();
  assert.equal(await failure("memory_mark_superseded", { id: "no-such-note", replacement_id: replacement.id }), "memory note not found");
  const result = await call("memory_mark_superseded", { id: old.id, replacement_id: replacement.id });
  assert.equal(result.content[0].text, `{\n  "replacement": "${replacement.id}",\n  "superseded": "${old.id}"\n}`);
  assert.deepEqual(await eventsUpToMarker(), []);
});

test("arguments that cannot be read are tool errors", async () => {
  const bad = "failed to deserialize parameters: ";
  const cases = [
    { name: "memory_search", arguments: {}, text: `${bad}missing field \`query\`` },
    { name: "memory_search", arguments: { query: "x", limit: "10" }, text: `${bad}invalid type: string "10", expected u64` },
    { name: "memory_context_for_task", arguments: { task: "x", token_budget: -1 }, text: `${bad}invalid value: integer \`-1\`, expected u64` },
  ];
  for (const c of cases) assert.deepEqual(await call(c.name, c.arguments), { content: [{ type: "text", text: c.text }], isError: true }, c.text);
});
