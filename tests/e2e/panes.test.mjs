// Terminal panes on real PTYs: what is typed reaches the login shell and its answer shows, a split
// starts a second shell, closing a pane ends exactly its shell, and a restart brings the layout back.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { childPids, dataDirOf, makeHome, openApp, removeHome, terminalTexts, waitFor } from "./harness.mjs";
import { createSpaceWithWizard, readStoreFile, seedStore, typeInTerminal, waitForTerminalText } from "./workflows.mjs";

const SPACE = "7d3c1f0e-2b4a-4c5d-8e9f-a0b1c2d3e4f5";
const FIRST_PANE = "0f1e2d3c-4b5a-4968-8776-a5b4c3d2e1f0";

function seedOneTerminal(dataDir) {
  seedStore(dataDir, {
    "brambleyard-spaces": [{ id: SPACE, name: "Panes", hue: 145, pinned: true }],
    "brambleyard-active-space": SPACE,
    [`brambleyard-layout-${SPACE}`]: { type: "terminal", id: FIRST_PANE },
  });
}

// The shell's own pid, asked through the terminal; distinct markers keep the answers apart.
async function shellPid(page, index) {
  const marker = `pid${index}`;
  await typeInTerminal(page, index, `echo ${marker}=$$\r`);
  const text = await waitForTerminalText(page, index, new RegExp(`^${marker}=\\d+$`, "m"), `${marker}=<pid>`);
  return Number(new RegExp(`^${marker}=(\\d+)$`, "m").exec(text)[1]);
}

function commands(app, name) {
  return app.calls.filter((call) => call.command === name);
}

test("typing, splitting and closing panes drive real shells; a restart restores the layout", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  seedOneTerminal(dataDir);
  let app = await openApp({ home });
  try {
    const { page } = app;
    await page.locator(".xterm").first().waitFor();
    await typeInTerminal(page, 0, "echo $((6 * 7))xyz\r");
    await waitForTerminalText(page, 0, /^42xyz$/m, "the shell's answer");
    const firstPid = await shellPid(page, 0);
    assert.deepEqual(childPids(app.pid), [firstPid], "one shell, a child of the back end");

    await page.getByRole("button", { name: "Split right" }).click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 2, { what: "a second terminal" });
    const secondPid = await shellPid(page, 1);
    assert.notEqual(secondPid, firstPid);
    assert.deepEqual(childPids(app.pid).sort(), [firstPid, secondPid].sort());
    const created = commands(app, "create_pty").map((call) => call.args.id);
    assert.equal(created.length, 2);
    assert.equal(created[0], FIRST_PANE);

    // Drag the divider to a quarter of the width: the stored ratio follows.
    const divider = page.getByRole("separator", { orientation: "vertical" });
    const area = await page.locator("main").boundingBox();
    const bar = await divider.boundingBox();
    await page.mouse.move(bar.x + bar.width / 2, bar.y + bar.height / 2);
    await page.mouse.down();
    await page.mouse.move(area.x + area.width / 4, bar.y + bar.height / 2, { steps: 5 });
    await page.mouse.up();
    const dragged = await waitFor(() => {
      const ratio = readStoreFile(dataDir, `brambleyard-layout-${SPACE}`)?.ratio;
      return ratio !== undefined && Math.abs(ratio - 0.25) < 0.05 ? ratio : null;
    }, { what: "the dragged ratio on disk" });

    await page.getByRole("button", { name: "Split down" }).first().click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 3, { what: "a third terminal" });
    const layout = await waitFor(() => {
      const tree = readStoreFile(dataDir, `brambleyard-layout-${SPACE}`);
      return tree?.type === "split" && tree.first.type === "split" ? tree : null;
    }, { what: "the split-down layout on disk" });
    assert.equal(layout.direction, "h");
    assert.equal(layout.ratio, dragged);
    assert.equal(layout.first.direction, "v");
    assert.equal(layout.first.first.id, FIRST_PANE);
    assert.equal(layout.second.id, created[1]);
    await shellPid(page, 1);

    // Close the right-hand pane: its shell ends, the other two keep running.
    await page.locator(".xterm").nth(2).hover();
    await page.getByRole("button", { name: "Close", exact: true }).nth(2).click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 2, { what: "the pane to close" });
    assert.deepEqual(commands(app, "kill_pty").map((call) => call.args.id), [created[1]]);
    await waitFor(() => !childPids(app.pid).includes(secondPid), { what: "the closed pane's shell to end" });
    assert.ok(childPids(app.pid).includes(firstPid), "the first shell lives on");
    assert.equal(childPids(app.pid).length, 2);
    await typeInTerminal(page, 0, "echo still$((1 + 1))\r");
    await waitForTerminalText(page, 0, /^still2$/m);

    const before = await waitFor(() => {
      const tree = readStoreFile(dataDir, `brambleyard-layout-${SPACE}`);
      return tree?.type === "split" && tree.direction === "v" ? tree : null;
    }, { what: "the layout after the close on disk" });
    assert.equal(before.first.id, FIRST_PANE);
    assert.deepEqual(app.errors, []);

    await app.stop();
    app = await openApp({ home });
    await waitFor(async () => (await app.page.locator(".xterm").count()) === 2, { what: "both terminals after the restart" });
    assert.deepEqual(
      commands(app, "create_pty").map((call) => call.args.id).sort(),
      [before.first.id, before.second.id].sort(),
      "the restored panes start their shells under their old ids",
    );
    assert.deepEqual(readStoreFile(dataDir, `brambleyard-layout-${SPACE}`), before);
    await typeInTerminal(app.page, 1, "echo back$((2 + 1))\r");
    await waitForTerminalText(app.page, 1, /^back3$/m);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("a restored pane's shell starts before the page and its pane shows what it printed by then once", async () => {
  const home = makeHome();
  seedOneTerminal(dataDirOf(home));
  // The login shell prints a line once, at its start, then notes its pid.
  for (const profile of [".bash_profile", ".profile"]) {
    writeFileSync(join(home, profile), 'PS1="$ "\necho "early-$((6 * 7))"\necho $$ > "$HOME/started"\n');
  }
  const started = join(home, "started");
  const app = await openApp({
    home,
    env: { SHELL: "/bin/bash" },
    // The page loads only once the shell has printed: its output waits for the pane.
    beforeLoad: () => waitFor(() => existsSync(started) && readFileSync(started, "utf8").endsWith("\n"), { what: "the restored shell's start" }),
  });
  const { page } = app;
  try {
    const shell = Number(readFileSync(started, "utf8"));
    await waitForTerminalText(page, 0, /^early-42\n\$ ?$/m, "the early line, then the prompt");
    assert.deepEqual(childPids(app.pid), [shell], "the pane's shell is the one started before the page");
    assert.equal(await shellPid(page, 0), shell);
    const text = (await terminalTexts(page))[0];
    assert.equal(text.split("\n").filter((line) => line === "early-42").length, 1, `the early line once in:\n${text}`);
    assert.deepEqual(commands(app, "create_pty").map((call) => call.args.id), [FIRST_PANE]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("the shell's terminal takes the pane's new size when the window is resized", async () => {
  const home = makeHome();
  seedOneTerminal(dataDirOf(home));
  const app = await openApp({ home });
  const { page } = app;
  const widgetSize = () =>
    page.evaluate((id) => {
      const term = window.__brambleyardTerminals?.get(id)?.term;
      return term ? `${term.rows} ${term.cols}` : null;
    }, FIRST_PANE);
  try {
    await page.locator(".xterm").first().waitFor();
    const sizes = [
      { width: 1400, height: 900 },
      { width: 700, height: 500 },
    ];
    let previous = await waitFor(widgetSize, { what: "the pane's widget" });
    for (const [index, size] of sizes.entries()) {
      await page.setViewportSize(size);
      const now = await waitFor(async () => {
        const current = await widgetSize();
        return current !== previous ? current : null;
      }, { what: `the widget's new size at ${size.width}x${size.height}` });
      await typeInTerminal(page, 0, `echo size${index}=$(stty size)\r`);
      await waitForTerminalText(page, 0, new RegExp(`^size${index}=${now}$`, "m"), `the terminal's size ${now}`);
      previous = now;
    }
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("in panes too narrow for the whole header its buttons stay inside the pane and work", async () => {
  const home = makeHome();
  seedOneTerminal(dataDirOf(home));
  const app = await openApp({ home });
  const { page } = app;
  try {
    await page.setViewportSize({ width: 400, height: 600 });
    await page.locator(".xterm").first().waitFor();
    await page.getByRole("button", { name: "Split right" }).click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 2, { what: "a second terminal" });
    const panes = page.locator("[data-pane-id]");
    for (let index = 0; index < 2; index++) {
      const pane = await panes.nth(index).boundingBox();
      for (const name of ["Resume a past agent session", "Split right", "Split down", "Maximize", "Close"]) {
        const button = await panes.nth(index).getByRole("button", { name, exact: true }).boundingBox();
        assert.ok(button.x >= pane.x && button.x + button.width <= pane.x + pane.width, `${name} of pane ${index} is inside it`);
      }
    }
    // The resume menu opens over the pane, not clipped by the header: its middle is the menu.
    await panes.nth(1).getByRole("button", { name: "Resume a past agent session", exact: true }).click();
    const menu = page.getByRole("menu");
    await menu.getByText("Resume session").waitFor();
    const box = await menu.boundingBox();
    const hit = await page.evaluate(({ x, y }) => Boolean(document.elementFromPoint(x, y)?.closest('[role="menu"]')), {
      x: box.x + box.width / 2,
      y: box.y + box.height / 2,
    });
    assert.ok(hit, "the resume menu is on top where it is drawn");
    assert.ok(box.x >= 0 && box.x + box.width <= 400, "the menu fits the window");
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    await panes.nth(0).getByRole("button", { name: "Close", exact: true }).click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 1, { what: "the pane to close" });
    assert.deepEqual(app.calls.filter((call) => call.command === "kill_pty").map((call) => call.args.id), [FIRST_PANE]);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("the active pane has the keys at once after a space is made, a split and a close", async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await createSpaceWithWizard(app, { name: "Keys" });
    await page.locator(".xterm").first().waitFor();
    // No click first: the keys go wherever the focus is.
    await page.keyboard.type("echo $((5 * 5))made\r");
    await waitForTerminalText(page, 0, /^25made$/m, "the keys typed after the space was made");

    await page.getByRole("button", { name: "Split right" }).first().click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 2, { what: "a second terminal" });
    await page.keyboard.type("echo $((6 * 6))split\r");
    await waitForTerminalText(page, 0, /^36split$/m, "the keys typed after the split");

    // Closing the other pane hands the keys back to the active one.
    await page.locator(".xterm").nth(1).hover();
    await page.getByRole("button", { name: "Close", exact: true }).nth(1).click();
    await waitFor(async () => (await page.locator(".xterm").count()) === 1, { what: "the pane to close" });
    await page.keyboard.type("echo $((7 * 7))closed\r");
    await waitForTerminalText(page, 0, /^49closed$/m, "the keys typed after the close");
  } finally {
    await app.stop();
  }
});

test("closing the only pane makes the fresh one in its place active, with the keys", async () => {
  const home = makeHome();
  const folder = join(home, "project");
  mkdirSync(folder);
  writeFileSync(join(folder, "notes.md"), "# notes\n");
  for (const profile of [".bash_profile", ".profile"]) writeFileSync(join(home, profile), 'PS1="$ "\n');
  const app = await openApp({ home, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  try {
    await createSpaceWithWizard(app, { name: "Only", folder });
    await page.locator(".xterm").first().waitFor();
    const before = readStoreFile(app.dataDir, "brambleyard-spaces").find((space) => space.name === "Only");
    const [closed] = JSON.stringify(readStoreFile(app.dataDir, `brambleyard-layout-${before.id}`)).match(/[0-9a-f-]{36}/);
    await page.locator(".xterm").first().hover();
    await page.getByRole("button", { name: "Close", exact: true }).click();
    await waitFor(() => !JSON.stringify(readStoreFile(app.dataDir, `brambleyard-layout-${before.id}`)).includes(closed), {
      what: "the replacement in the stored layout",
    });
    await waitForTerminalText(page, 0, /^\$ ?$/m, "the new pane's prompt");
    // No click first: the keys go wherever the focus is.
    await page.keyboard.type("echo $((8 * 8))fresh\r");
    await waitForTerminalText(page, 0, /^64fresh$/m, "the keys typed after the close");
    // The file tree hands a path to the active pane; without one it would go to the clipboard.
    await page.getByRole("button", { name: "Show files" }).click();
    await page.getByRole("tree", { name: "Files" }).getByText("notes.md", { exact: true }).click();
    await waitForTerminalText(page, 0, /^\$ @notes\.md$/m, "the path typed into the new pane");
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});
