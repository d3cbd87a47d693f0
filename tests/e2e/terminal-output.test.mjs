// A shell's output at volume through the test bridge: large mixed UTF-8 arrives in the widget
// byte-exact, a page that stops reading pauses the program instead of filling the back end, and
// many large outputs in a row never stall.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { DEADLINE_MS, makeHome, openApp, removeHome, terminalTexts, waitFor } from "./harness.mjs";
import { seedSpace } from "./tools-support.mjs";
import { END, bufferLines, tapTerminal, tappedDigest, threadStates, writeMixedFile, writePlainFile } from "./terminal-output.mjs";

const SPACE = "space-output";
const MEGABYTES = Number(process.env.BRAMBLEYARD_OUTPUT_MB ?? 50);
const STRESS_RUNS = Number(process.env.BRAMBLEYARD_STRESS_RUNS ?? 30);
let home;
let app;
let file;

before(async () => {
  home = makeHome();
  seedSpace(home, { id: SPACE, workdir: home });
  file = writeMixedFile(join(home, "mixed.txt"), MEGABYTES);
  writePlainFile(join(home, "plain.txt"), MEGABYTES);
  app = await openApp({ home });
  await waitFor(async () => /[$#]$/m.test((await terminalTexts(app.page))[0] ?? ""), { what: "the prompt" });
  await app.page.locator("[data-testid=pane-area] .xterm").click();
});

after(async () => {
  await app?.stop();
  if (home) removeHome(home);
});

const screen = async () => (await terminalTexts(app.page))[0] ?? "";

/** Runs `command` in the pane and waits for the line DONE-<n> it prints last; a run that takes
 * longer than `timeoutMs` fails with what the back end's threads are doing. */
async function runInPane(command, n, timeoutMs) {
  await app.page.keyboard.type(`${command}; echo DONE-$((${n}+0))`);
  await app.page.keyboard.press("Enter");
  const done = new RegExp(`^DONE-${n}$`, "m");
  try {
    await waitFor(async () => done.test(await screen()), { timeoutMs, intervalMs: 250, what: `DONE-${n}` });
  } catch (error) {
    const last = (await screen()).split("\n").filter(Boolean).slice(-3).join(" | ");
    throw new Error(`${error.message}\nthe screen ends with: ${last}\npage errors: ${app.errors.join("; ")}\n` +
      `threads of the back end:\n${threadStates(app.pid)}`);
  }
}

test("large mixed UTF-8 output reaches the widget byte-exact and shows as written", async () => {
  await tapTerminal(app.page);
  await runInPane("cat mixed.txt", 1, DEADLINE_MS);
  const digest = await tappedDigest(app.page, file.expectedLength);
  assert.ok(digest.found, "the output's start reached the widget");
  assert.equal(digest.length, file.expectedLength, "as many bytes as the file holds");
  assert.equal(digest.sha, file.expectedSha, "the same bytes");

  const lines = await bufferLines(app.page);
  const end = lines.lastIndexOf(END);
  assert.ok(end >= 0, "the end marker is in the buffer");
  const shown = lines.slice(end - file.lastLines.length + 1, end + 1);
  assert.deepEqual(shown, file.lastLines);
  assert.deepEqual(app.errors, []);
});

test("a page that stops reading pauses the program; everything arrives once it reads again", async () => {
  const progress = join(home, "flow-progress");
  const total = 20 * 1024 * 1024;
  const channel = await app.page.evaluate(
    async ({ total, progress, hold }) => {
      const ipc = window.__brambleyardTest;
      // Bytes 1 stand for the program's output: neither the echoed command nor the prompt has one.
      window.__flow = { ones: 0, tail: "" };
      const decoder = new TextDecoder();
      const onData = new ipc.Channel((bytes) => {
        for (const b of bytes) if (b === 1) window.__flow.ones++;
        window.__flow.tail = (window.__flow.tail + decoder.decode(bytes, { stream: true })).slice(-200);
      });
      await ipc.invoke("create_pty", { id: "t-flow", rows: 24, cols: 80, workdir: null, spaceId: "s", shell: null, onData });
      // Held until the checks below are done, however slow the machine.
      ipc.holdChannels(hold);
      await ipc.invoke("write_pty", {
        id: "t-flow",
        data: `head -c ${total} /dev/zero | tr '\\0' '\\001'; echo done > '${progress}'; echo flow-$((6*7))\n`,
      });
      return onData.id;
    },
    { total, progress, hold: 4 * DEADLINE_MS },
  );
  const channelWindow = () =>
    app.page.evaluate((channel) => window.__brambleyardTest.invoke("test_bridge_channel_window", { channel }), channel);
  // The back end's share fills and stays there while the page holds its messages.
  const { limit } = await channelWindow();
  assert.ok(limit >= 1024 * 1024 && limit <= total / 4, `a window of ${limit} bytes, well under the output`);
  await waitFor(async () => (await channelWindow()).inFlight >= limit, { what: "the channel's window to fill" });
  const held = await channelWindow();
  assert.ok(held.mostInFlight <= limit + 256 * 1024, `at most the window and one batch queued, not ${held.mostInFlight}`);
  assert.equal(existsSync(progress), false, "the program is paused while the page does not read");
  await app.page.evaluate(() => window.__brambleyardTest.holdChannels(0));

  await waitFor(async () => /flow-42/.test(await app.page.evaluate(() => window.__flow.tail)), { what: "the end of the output" });
  assert.ok(existsSync(progress));
  assert.equal(await app.page.evaluate(() => window.__flow.ones), total, "every byte arrived");
  assert.ok((await channelWindow()).mostInFlight <= limit + 256 * 1024, "the bound held to the end");
  await app.page.evaluate(() => window.__brambleyardTest.invoke("kill_pty", { id: "t-flow" }));
});

test(`${STRESS_RUNS} large outputs in a row in one pane each finish`, { timeout: STRESS_RUNS * DEADLINE_MS }, async () => {
  for (let run = 2; run < 2 + STRESS_RUNS; run++) await runInPane("cat plain.txt", run, DEADLINE_MS);
  assert.deepEqual(app.errors, []);
});
