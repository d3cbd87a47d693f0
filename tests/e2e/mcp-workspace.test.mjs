// The workspace tools through the official MCP SDK client against the real app with the page
// open: the panes own real terminals, and the user answers approvals in the real prompt.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { DEADLINE_MS, dataDirOf, waitFor } from "./harness.mjs";
import { openAppWithMcp, peerRequire } from "./mcp-support.mjs";
import { git, gitEnvironment, openTool, seedSpace } from "./tools-support.mjs";
import { readStoreFile, typeInTerminal, waitForTerminalText } from "./workflows.mjs";

const { Client } = peerRequire("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = peerRequire("@modelcontextprotocol/sdk/client/streamableHttp.js");

let mcp;
let client;
let work;
let dataDir;
const SPACE = "space-ws";

function seed(home) {
  work = join(home, "project");
  mkdirSync(work);
  const env = gitEnvironment(home);
  writeFileSync(join(work, "a.txt"), "a\n");
  git(work, env, "init", "-q", "-b", "main");
  // The app's own git runs with the user's environment: the repository names its author.
  git(work, env, "config", "user.name", "E2E Author");
  git(work, env, "config", "user.email", "author@example.invalid");
  git(work, env, "add", ".");
  git(work, env, "commit", "-q", "-m", "base");
  seedSpace(home, { id: SPACE, name: "Agents", workdir: work });
  dataDir = dataDirOf(home);
}

before(async () => {
  mcp = await openAppWithMcp({ seed, query: "?childWebviews" });
  client = new Client({ name: "sdk-peer", version: "1.0.0" });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(mcp.url), { requestInit: { headers: { Authorization: `Bearer ${mcp.token}` } } }),
  );
});

after(async () => {
  await client?.close();
  await mcp?.stop();
});

/** A tool's answer, parsed; a tool error fails unless `error` is expected. */
async function call(name, args, { error = false } = {}) {
  const result = await client.callTool({ name, arguments: args }, undefined, { timeout: DEADLINE_MS });
  const text = result.content[0].text;
  assert.equal(result.isError ?? false, error, text);
  return error ? text : JSON.parse(text);
}

/** Runs the call while the user answers its prompt with `button`; the prompt's detail too. */
async function answered(button, name, args, options) {
  const page = mcp.app.page;
  const pending = call(name, args, options);
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  const detail = await dialog.textContent();
  await page.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
  return { answer: await pending, detail };
}

const paneCount = () => mcp.app.page.locator(".xterm-screen").count();

test("terminals: an approved command runs in the new pane, a rejected one leaves the layout", async () => {
  const marker = join(work, "marker");
  const { answer: added } = await answered("Approve once", "terminals_manage", {
    action: "add",
    title: "Runner",
    initial_command: `touch ${marker}`,
  });
  await waitFor(async () => (await paneCount()) === 2, { what: "the second pane" });
  await waitFor(() => existsSync(marker), { what: "the marker file" });
  assert.equal(readStoreFile(dataDir, `brambleyard-terminal-title-${SPACE}-${added.createdTerminalId}`), "Runner");

  const layout = readStoreFile(dataDir, `brambleyard-layout-${SPACE}`);
  const { answer: refused } = await answered(
    "Reject",
    "terminals_manage",
    { action: "add", title: "Never", initial_command: "touch never" },
    { error: true },
  );
  assert.equal(refused, "The user rejected this action");
  assert.deepEqual(readStoreFile(dataDir, `brambleyard-layout-${SPACE}`), layout);
  assert.equal(await paneCount(), 2);

  const renamed = await call("terminals_manage", { action: "rename", terminal_id: added.createdTerminalId, title: "Watcher" });
  assert.equal(renamed.title, "Watcher");
  await mcp.app.page.getByText("Watcher", { exact: true }).first().waitFor();

  // Input: every input asks first, naming the pane by its title: plain text, a line feed and an
  // escape sequence, which the prompt names in words.
  const id = added.createdTerminalId;
  const { answer: typed, detail: typedDetail } = await answered("Approve once", "terminals_manage", {
    action: "send_input",
    terminal_id: id,
    input: "   ",
  });
  assert.deepEqual(typed, { sent: true, submitted: false, terminal: id });
  assert.ok(typedDetail.includes(`Send to terminal "Watcher" (${id}): `), typedDetail);
  const { answer: lineFeed, detail } = await answered(
    "Reject",
    "terminals_manage",
    { action: "send_input", terminal_id: id, input: `touch ${join(work, "m")}\n` },
    { error: true },
  );
  assert.equal(lineFeed, "The user rejected this action");
  assert.match(detail, /Send to terminal/);
  const { answer: escape, detail: escapeDetail } = await answered(
    "Reject",
    "terminals_manage",
    { action: "send_input", terminal_id: id, input: "\x1b[A" },
    { error: true },
  );
  assert.equal(escape, "The user rejected this action");
  assert.ok(escapeDetail.includes("Up: recalls an earlier command"), escapeDetail);
  assert.equal(existsSync(join(work, "m")), false);
});

test("terminals: input sent in two steps shows as the one line it runs", async () => {
  // The first pane's shell hands over to sh, which reads whole lines (a canonical terminal); text
  // without a submit asks all the same (it could be keys of the next program), and only sits on
  // the line once approved.
  const [first] = (await call("terminals_manage", { action: "list" })).terminals;
  await typeInTerminal(mcp.app.page, 0, "exec env PS1='line-mode$ ' sh\n");
  await waitForTerminalText(mcp.app.page, 0, /line-mode\$$/m, "the prompt of sh");
  const marker = join(work, "two-steps");
  const { answer: typed } = await answered("Approve once", "terminals_manage", {
    action: "send_input",
    terminal_id: first.id,
    input: `touch ${marker}`,
  });
  assert.deepEqual(typed, { sent: true, submitted: false, terminal: first.id });
  assert.equal(existsSync(marker), false);
  const { answer, detail } = await answered("Approve once", "terminals_manage", {
    action: "send_input",
    terminal_id: first.id,
    input: "\r",
    submit: true,
  });
  assert.ok(detail.includes(`Send to terminal "Terminal" (${first.id}): touch ${marker}\\r`), detail);
  assert.deepEqual(answer, { sent: true, submitted: true, terminal: first.id });
  await waitFor(() => existsSync(marker), { what: "the marker of the two-step command" });
});

test("terminals: closing the only terminal leaves a fresh one", async () => {
  const listed = await call("terminals_manage", { action: "list" });
  for (const [index, terminal] of listed.terminals.entries()) {
    const { answer } = await answered("Approve once", "terminals_manage", { action: "close", terminal_id: terminal.id });
    if (index === listed.terminals.length - 1) {
      assert.equal(answer.layout.type, "terminal");
      assert.notEqual(answer.layout.id, terminal.id);
    }
  }
  await waitFor(async () => (await paneCount()) === 1, { what: "one pane" });
});

test("apps: a launcher started after approval, its log read", async () => {
  const added = await call("apps_manage", { action: "add", name: "Printer", command: "echo Error: from the app; sleep 30" });
  const { answer: started } = await answered("Approve once", "apps_manage", { action: "start", app_id: added.created.id });
  assert.equal(started.started.name, "Printer");
  const logs = await waitFor(async () => {
    const read = await call("apps_manage", { action: "logs", name: "PRINTER", query: "ERROR" });
    return read.returnedLines === 1 ? read : null;
  }, { what: "the log line" });
  assert.equal(logs.log, "Error: from the app");
  const listed = await call("apps_manage", { action: "list" });
  assert.ok(listed.runningAppIds.includes(added.created.id));
  const health = await call("workspace_health", {});
  assert.deepEqual(health.apps[0].recentErrors, ["Error: from the app"]);
  await call("apps_manage", { action: "stop", app_id: added.created.id });
});

test("kanban: a task moved by the agent moves in the open board", async () => {
  const panel = await openTool(mcp.app.page, "Kanban");
  const todo = (await call("kanban_manage", { action: "add_column", title: "Todo" })).created;
  await call("kanban_manage", { action: "add_column", title: "Done" });
  const task = (await call("kanban_manage", { action: "add_task", column: "todo", title: "Ship it" })).created;
  const done = panel.getByRole("region", { name: "Done", exact: true });
  await panel.getByRole("region", { name: "Todo", exact: true }).getByText("Ship it", { exact: true }).waitFor();
  const moved = await call("kanban_manage", { action: "move_task", task_id: task.id, target_column: "DONE" });
  assert.equal(moved.moved.id, task.id);
  await done.getByText("Ship it", { exact: true }).waitFor();
  assert.ok(todo.id.startsWith("column-"));
});

test("git: a rejected commit makes none, an approved one refreshes the Git view", async () => {
  const panel = await openTool(mcp.app.page, "Git");
  writeFileSync(join(work, "b.txt"), "b\n");
  await call("git_manage", { action: "stage", path: "b.txt" });
  const env = gitEnvironment(mcp.home);
  const head = git(work, env, "rev-parse", "HEAD");
  const { answer: refused } = await answered("Reject", "git_manage", { action: "commit", message: "add b" }, { error: true });
  assert.equal(refused, "The user rejected this action");
  assert.equal(git(work, env, "rev-parse", "HEAD"), head);
  const { answer: committed, detail } = await answered("Approve once", "git_manage", { action: "commit", message: "add b" });
  assert.match(detail, /Commit in .*: add b/);
  assert.notEqual(git(work, env, "rev-parse", "HEAD"), head);
  // The marker of the terminal test stays untracked; the committed file is gone from the list.
  assert.equal(committed.status.files.some((file) => file.path === "b.txt"), false);
  await waitFor(async () => (await panel.getByText("b.txt", { exact: true }).count()) === 0, { what: "the view refreshed" });
});

test("browser: a navigation is stored and sent by the open view to its child web view", async () => {
  // The bridge's stand-in child web view takes the view's calls; the page's own frames show them.
  const panel = await openTool(mcp.app.page, "Browser");
  const created = await waitFor(
    () => mcp.app.calls.find((sent) => sent.command === "shell:webview.create" && sent.args.label.startsWith(`browser-${SPACE}-`)),
    { what: "the child web view made" },
  );
  const navigated = await call("browser_manage", { action: "navigate", url: "localhost:9/x" });
  assert.equal(navigated.url, "http://localhost:9/x");
  assert.equal(readStoreFile(dataDir, `brambleyard-browser-${SPACE}`), "http://localhost:9/x");
  const field = panel.getByRole("textbox", { name: "Address" });
  await waitFor(async () => (await field.inputValue()) === "http://localhost:9/x", { what: "the address shown" });
  const script = 'location.href = "http://localhost:9/x"';
  await waitFor(
    () => mcp.app.calls.some((sent) => sent.command === "eval_webview" && sent.args.label === created.args.label && sent.args.script === script),
    { what: "the navigation script sent" },
  );
  assert.equal((await call("browser_manage", { action: "status" })).url, "http://localhost:9/x");
  assert.equal(mcp.app.calls.filter((sent) => sent.command === "save_store" && sent.args.key === `brambleyard-browser-${SPACE}`).length, 0);
});

test("two quick agent adds: the layout file never goes back to an older tree", async () => {
  const key = `brambleyard-layout-${SPACE}`;
  const ids = (tree) => (tree.type === "terminal" ? [tree.id] : [...ids(tree.first), ...ids(tree.second)]);
  const seen = [];
  let watching = true;
  const watcher = (async () => {
    while (watching) {
      const tree = readStoreFile(dataDir, key);
      if (tree) seen.push(ids(tree).join(","));
      await new Promise((resolve) => setTimeout(resolve, 2));
    }
  })();
  const panesBefore = await paneCount();
  const [first, second] = await Promise.all([
    call("terminals_manage", { action: "add" }),
    call("terminals_manage", { action: "add" }),
  ]);
  // The page writes what it is told only through its own edits, if at all: once it shows both
  // panes, a store read on the same ordered lane answers after every write it sent before.
  await waitFor(async () => (await paneCount()) === panesBefore + 2, { what: "both new panes shown" });
  await mcp.app.page.evaluate(() => window.__brambleyardTest.invoke("load_all_store"));
  watching = false;
  await watcher;
  const final = ids(readStoreFile(dataDir, key));
  assert.ok(final.includes(first.createdTerminalId) && final.includes(second.createdTerminalId), final.join(","));
  let most = 0;
  for (const state of seen) {
    const count = state.split(",").length;
    assert.ok(count >= most, `the layout went back: ${seen.join(" | ")}`);
    most = count;
  }
});
