// The approval prompt for terminal input in the real page, against a real shell: every input
// asks and says in words what its keys do, a long input keeps the buttons on screen, and the
// user's typing keeps reaching the terminal while a prompt waits.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { DEADLINE_MS, waitFor } from "./harness.mjs";
import { openAppWithMcp, peerRequire } from "./mcp-support.mjs";
import { typeInTerminal, waitForTerminalText } from "./workflows.mjs";

const { Client } = peerRequire("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = peerRequire("@modelcontextprotocol/sdk/client/streamableHttp.js");

let mcp;
let client;
let terminal;

before(async () => {
  mcp = await openAppWithMcp();
  client = new Client({ name: "prompt-peer", version: "1.0.0" });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(mcp.url), { requestInit: { headers: { Authorization: `Bearer ${mcp.token}` } } }),
  );
  const listed = await client.callTool({ name: "terminals_manage", arguments: { action: "list" } });
  terminal = JSON.parse(listed.content[0].text).terminals[0].id;
});

after(async () => {
  await client?.close();
  await mcp?.stop();
});

/** Sends the input and answers its prompt with `button`; resolves to the prompt's text and the answer. */
async function sendAndAnswer(input, submit, button) {
  const page = mcp.app.page;
  const pending = client.callTool(
    { name: "terminals_manage", arguments: { action: "send_input", terminal_id: terminal, input, submit } },
    undefined,
    { timeout: DEADLINE_MS },
  );
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  const shown = await dialog.textContent();
  await page.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
  const result = await pending;
  return { shown, answer: result.content[0].text };
}

const prompt = /[$#]$/m;

test("every input asks, in words, and nothing of a rejected one reaches the shell", async () => {
  const page = mcp.app.page;
  const home = mcp.home;
  await waitForTerminalText(page, 0, prompt, "the shell's prompt");
  const DEPENDS = "What will run cannot be shown here";
  const rows = [
    {
      name: "typeahead for a key reader",
      earlier: (marker) => `sleep 1; read -n1 -p 'Delete everything? [y/N] ' a; echo; [ "$a" = y ] && touch ${marker}\n`,
      input: "y",
      submit: false,
      words: ["Enter is not pressed after the text."],
      settle: async () => {
        // The user's own answer ends the question.
        await waitForTerminalText(page, 0, /Delete everything\? \[y\/N\]$/m, "the question");
        await page.keyboard.type("n");
      },
    },
    { name: "up, submitted", earlier: () => "echo first\n", input: "\x1b[A", submit: true, words: ["Up: recalls an earlier command", DEPENDS, "Then Enter is pressed"] },
    { name: "history expansion", earlier: () => "echo second\n", input: "!!", submit: true, words: [DEPENDS, "Then Enter is pressed"] },
    { name: "ctrl-c", earlier: () => "", input: "\x03", submit: false, words: ["Ctrl+C: interrupts the running program"] },
    { name: "tab", earlier: () => "", input: "ech\t", submit: false, words: ["Tab: lets the shell complete the text", DEPENDS] },
    { name: "plain text", earlier: () => "", input: "echo plain", submit: true, words: ["Then Enter is pressed: the line runs."] },
  ];
  for (const [index, row] of rows.entries()) {
    const marker = join(home, `marker-${index}`);
    const earlier = row.earlier(marker);
    if (earlier) await typeInTerminal(page, 0, earlier);
    const { shown, answer } = await sendAndAnswer(row.input, row.submit, "Reject");
    assert.equal(answer, "The user rejected this action", row.name);
    for (const words of row.words) assert.ok(shown.includes(words), `${row.name}: "${words}" in ${shown}`);
    assert.ok(shown.includes(row.submit ? "Submit terminal input" : "Send terminal input"), row.name);
    await row.settle?.();
    await waitForTerminalText(page, 0, prompt, `the prompt after ${row.name}`);
    assert.equal(existsSync(marker), false, `${row.name}: the rejected input ran`);
  }
  // Nothing of the rejected inputs is on the line: the user's next command runs as typed.
  const clean = join(home, "clean");
  await typeInTerminal(page, 0, `touch ${clean}\n`);
  await waitFor(() => existsSync(clean), { what: "the user's own command" });
});

test("a 100 KB input keeps the prompt's buttons in the window, its detail scrolling", async () => {
  const page = mcp.app.page;
  const pending = client.callTool(
    { name: "terminals_manage", arguments: { action: "send_input", terminal_id: terminal, input: "#".repeat(100_000) } },
    undefined,
    { timeout: DEADLINE_MS },
  );
  const dialog = page.getByRole("dialog");
  await dialog.waitFor();
  const viewport = page.viewportSize();
  for (const name of ["Reject", "Approve once"]) {
    const box = await page.getByRole("button", { name }).boundingBox();
    assert.ok(box && box.y >= 0 && box.y + box.height <= viewport.height, `${name} at ${JSON.stringify(box)} in ${viewport.height}`);
  }
  const card = await dialog.boundingBox();
  assert.ok(card.height <= viewport.height, `the card is ${card.height} px tall`);
  const scrolls = await page.getByTestId("approval-detail").evaluate((box) => box.scrollHeight > box.clientHeight);
  assert.ok(scrolls, "the detail scrolls");
  assert.ok((await dialog.textContent()).includes("characters"));
  await page.getByRole("button", { name: "Reject" }).click();
  await pending;
});

test("keys typed while a prompt waits reach the terminal", async () => {
  const page = mcp.app.page;
  await waitForTerminalText(page, 0, prompt, "the shell's prompt");
  // The user is at work in the terminal when the agent's input arrives.
  await page.locator(".xterm-screen").first().click();
  const pending = client.callTool(
    { name: "terminals_manage", arguments: { action: "send_input", terminal_id: terminal, input: "echo from-agent", submit: true } },
    undefined,
    { timeout: DEADLINE_MS },
  );
  await page.getByRole("dialog").waitFor();
  const marker = join(mcp.home, "typed-during-prompt");
  await page.keyboard.type(`touch ${marker}\n`);
  await waitFor(() => existsSync(marker), { what: "the command typed while the prompt waited" });
  await page.getByRole("button", { name: "Reject" }).click();
  assert.equal((await pending).content[0].text, "The user rejected this action");
});
