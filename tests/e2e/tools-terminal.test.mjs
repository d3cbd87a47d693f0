// Terminal sessions end to end: the page's ipc drives real PTYs running the login shell, and the
// workspace's pane shows what its shell prints.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, openApp, terminalTexts, waitFor } from "./harness.mjs";
import { typeInTerminal } from "./workflows.mjs";
import { closeApp, openTool, seedSpace } from "./tools-support.mjs";

const SPACE = "space-terminal";
let home;
let work;
let app;

before(async () => {
  home = makeHome();
  work = join(home, "project");
  mkdirSync(work);
  seedSpace(home, { id: SPACE, workdir: work });
  app = await openApp({ home });
  // Sessions opened from the test keep their decoded output on the page.
  await app.page.evaluate(() => {
    window.__e2eOutput = {};
  });
});

after(() => closeApp(app, home));

/** create_pty with a channel collecting the session's bytes, then `writes` sent right after. */
function createSession(id, { rows = 24, cols = 80, writes = [] } = {}) {
  return app.page.evaluate(
    async ({ id, rows, cols, workdir, spaceId, writes }) => {
      const ipc = window.__brambleyardTest;
      const decoder = new TextDecoder();
      window.__e2eOutput[id] = "";
      const onData = new ipc.Channel((bytes) => {
        window.__e2eOutput[id] += decoder.decode(bytes, { stream: true });
      });
      await ipc.invoke("create_pty", { id, rows, cols, workdir, spaceId, shell: null, onData });
      // Not awaited one by one: the writes queue behind the shell's start.
      await Promise.all(writes.map((data) => ipc.invoke("write_pty", { id, data })));
    },
    { id, rows, cols, workdir: work, spaceId: SPACE, writes },
  );
}

const output = (id) => app.page.evaluate((id) => window.__e2eOutput[id], id);
const call = (command, args) =>
  app.page.evaluate(
    ({ command, args }) => window.__brambleyardTest.invoke(command, args).then(() => null, (error) => String(error)),
    { command, args },
  );

/** Waits until the session's output matches `pattern` and returns the match. */
async function printed(id, pattern, what) {
  return waitFor(async () => pattern.exec(await output(id)), { what });
}

function processGone(pid) {
  try {
    process.kill(pid, 0);
    return false;
  } catch (error) {
    // A zombie would still answer: gone means ended and reaped.
    return error.code === "ESRCH";
  }
}

test("writes right after create run in order, in the space's folder, with the space's id", async () => {
  // Arithmetic makes the results differ from the echoed commands.
  await createSession("t-order", {
    writes: ["echo one-$((0+1))\n", "echo two-$((1+1))\n", 'echo "three-$((1+2)) $BRAMBLEYARD_SPACE_ID $(pwd)"\n'],
  });
  const match = await printed("t-order", /one-1\r\n[^]*two-2\r\n[^]*three-3 (\S+) (\S+)\r\n/, "the three results");
  assert.equal(match[1], SPACE);
  assert.equal(match[2], work);
  assert.equal(await call("kill_pty", { id: "t-order" }), null);
});

test("output arrives whole and in order, and stty sees a resize", async () => {
  await createSession("t-bytes", { writes: ["echo B$((6*7)); seq 1 30000; echo E$((6*7)); printf '\\303\\251\\342\\234\\223\\n'\n"] });
  const match = await printed("t-bytes", /B42\r\n([^]*?)E42\r\né✓\r\n/, "the numbers between the markers");
  const expected = Array.from({ length: 30000 }, (_, i) => String(i + 1)).join("\r\n") + "\r\n";
  assert.equal(match[1], expected);

  const sizes = [
    { rows: 40, cols: 132 },
    { rows: 7, cols: 20 },
  ];
  for (const [index, { rows, cols }] of sizes.entries()) {
    assert.equal(await call("resize_pty", { id: "t-bytes", rows, cols }), null);
    await call("write_pty", { id: "t-bytes", data: `echo S${index}=$(stty size)\n` });
    const size = await printed("t-bytes", new RegExp(`S${index}=(\\d+ \\d+)\\r\\n`), `stty size after resize ${index}`);
    assert.equal(size[1], `${rows} ${cols}`);
  }
  assert.equal(await call("kill_pty", { id: "t-bytes" }), null);
});

test("kill ends and reaps the shell, and the session is gone afterwards", async () => {
  const pidFile = join(home, "shell.pid");
  await createSession("t-kill", { writes: [`echo $$ > '${pidFile}'; echo saved-$((2*2))\n`] });
  await printed("t-kill", /saved-4\r\n/, "the pid saved");
  const pid = Number(readFileSync(pidFile, "utf8"));
  assert.ok(pid > 1 && !processGone(pid), "the shell runs");

  assert.equal(await call("kill_pty", { id: "t-kill" }), null);
  await waitFor(() => processGone(pid), { what: "the shell ended and reaped" });
  const cases = [
    { command: "write_pty", args: { id: "t-kill", data: "x" }, error: "PTY not found" },
    { command: "resize_pty", args: { id: "t-kill", rows: 10, cols: 10 }, error: "PTY not found" },
    { command: "write_pty", args: { id: "never-made", data: "x" }, error: "PTY not found" },
    { command: "kill_pty", args: { id: "never-made" }, error: null },
  ];
  for (const c of cases) assert.equal(await call(c.command, c.args), c.error, `${c.command} ${c.args.id}`);
});

test("the workspace's terminal pane runs the shell typed into, and a task mention lands at its prompt", async () => {
  const page = app.page;
  // The pane is the page's only terminal, so it is terminal 0.
  const screen = async () => (await terminalTexts(page))[0] ?? "";
  await waitFor(async () => /[$#]$/m.test(await screen()), { what: "the shell's prompt in the pane" });
  assert.equal((await terminalTexts(page)).length, 1, "one terminal on the page");
  assert.equal(await page.locator("[data-testid=pane-area] .xterm").count(), 1, "the terminal is the pane's");

  await typeInTerminal(page, 0, "echo pane-$((20+22))");
  await page.keyboard.press("Enter");
  await waitFor(async () => /^pane-42\s*$/m.test(await screen()), { what: "the command's result in the pane" });

  // An agent's task whose title carries carriage returns: mentioned at the prompt, it must not
  // press Enter there (unsanitised, the shell would run the echo).
  const panel = await openTool(page, "Kanban");
  await waitFor(async () => (await panel.getByText("No columns yet", { exact: true }).count()) === 1, {
    what: "the empty board",
  });
  const task = { id: "task-1", title: "Ship it\recho INJECTED-$((40+2))\r", description: "", priority: "high" };
  await page.evaluate(
    (payload) => window.__brambleyardTest.invoke("test_bridge_emit", { event: "ai-control-state-changed", payload }),
    { area: "kanban", spaceId: SPACE, data: { version: 1, columns: [{ id: "c-1", title: "Next", tasks: [task] }] } },
  );
  const card = panel.locator("article", { hasText: "Ship it" });
  await card.hover();
  await card.getByRole("button", { name: "Mention task in the active terminal", exact: true }).click();
  await waitFor(async () => (await screen()).includes("@task:task-1 «Ship it echo INJECTED-$((40+2)) »"), {
    what: "the mention at the prompt",
  });
  await page.locator(".xterm-screen").first().click();
  // The interrupt flushes input typed before the shell's next prompt, so the test waits for it.
  const prompts = async () => (await screen()).split("\n").filter((line) => /[$#]$/.test(line)).length;
  const promptsBefore = await prompts();
  await page.keyboard.press("Control+c");
  await waitFor(async () => (await prompts()) > promptsBefore, { what: "a new prompt after the interrupt" });
  await page.keyboard.type("echo after-$((1+1))");
  await page.keyboard.press("Enter");
  await waitFor(async () => /^after-2$/m.test(await screen()), { what: "the next command's result" });
  assert.doesNotMatch(await screen(), /^INJECTED-42|command not found/m, "the title ran nothing");
  assert.deepEqual(app.errors, []);
});
