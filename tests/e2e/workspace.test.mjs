// The workspace view as a user meets it: the wizard's space on disk and its four terminals with
// the startup agents launched, the file tree handing "@path" to the active terminal, the tool
// panel, the maximize shortcut, and editing and deleting the space.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, openApp, removeHome, terminalTexts, waitFor } from "./harness.mjs";
import { createSpaceWithWizard, openManager, readStoreFile, typeInTerminal, waitForTerminalText } from "./workflows.mjs";

// Stand-ins for the agents' commands, found first on the login shell's PATH through the profile.
function installFakeAgents(home) {
  const bin = join(home, "bin");
  mkdirSync(bin);
  for (const agent of ["claude", "codex"]) {
    writeFileSync(join(bin, agent), `#!/bin/sh\necho "fake-${agent} [$*] in $(pwd)"\n`);
    chmodSync(join(bin, agent), 0o755);
  }
  const profile = 'PATH="$HOME/bin:$PATH"\nexport PATH\nPS1="$ "\n';
  writeFileSync(join(home, ".bash_profile"), profile);
  writeFileSync(join(home, ".profile"), profile);
}

function terminalIds(tree) {
  return tree.type === "terminal" ? [tree.id] : [...terminalIds(tree.first), ...terminalIds(tree.second)];
}

test("a 2x2 wizard space with two agents, its file tree, tool panel, maximize, edit and delete", async () => {
  const home = makeHome();
  installFakeAgents(home);
  const project = join(home, "my proj");
  mkdirSync(join(project, "src"), { recursive: true });
  writeFileSync(join(project, "notes.txt"), "n\n");
  writeFileSync(join(project, "src", "main.c"), "int main(void) { return 0; }\n");
  // One shell for every machine: the account's own may read other start files.
  const app = await openApp({ home, env: { SHELL: "/bin/bash" } });
  const { page, dataDir } = app;
  try {
    await page.setViewportSize({ width: 1400, height: 900 });
    // A trailing blank in the folder is trimmed, or no terminal would start in it.
    await createSpaceWithWizard(app, { name: "Harvest", color: "Blue", folder: `${project} `, grid: "Grid 2x2", agents: ["Claude", "Codex"] });

    const [space] = readStoreFile(dataDir, "brambleyard-spaces");
    assert.deepEqual(
      { name: space.name, hue: space.hue, workdir: space.workdir },
      { name: "Harvest", hue: 220, workdir: project },
    );
    const tree = readStoreFile(dataDir, `brambleyard-layout-${space.id}`);
    assert.equal(tree.direction, "v", "two rows");
    assert.deepEqual([tree.first.direction, tree.second.direction], ["h", "h"], "of two columns each");
    const panes = terminalIds(tree);
    assert.equal(panes.length, 4);
    assert.ok(existsSync(join(dataDir, "kanban", `${space.id}.json`)));

    await waitFor(async () => (await page.locator(".xterm").count()) === 4, { what: "four terminals" });
    const started = app.calls.filter((call) => call.command === "create_pty");
    assert.deepEqual(started.map((call) => call.args.id).sort(), [...panes].sort());
    assert.ok(started.every((call) => call.args.workdir === project && call.args.spaceId === space.id));
    // Agents fill the slots left to right, row by row; the rest stay plain shells.
    await waitForTerminalText(page, 0, new RegExp(`^fake-claude \\[--dangerously-skip-permissions\\] in ${project}$`, "m"));
    await waitForTerminalText(page, 1, new RegExp(`^fake-codex \\[\\] in ${project}$`, "m"));
    for (const index of [2, 3]) {
      await typeInTerminal(page, index, "pwd\r");
      await waitForTerminalText(page, index, new RegExp(`^${project}$`, "m"));
      assert.doesNotMatch((await terminalTexts(page))[index], /fake-/);
    }

    // The file tree hands "@path" to the pane last clicked, without pressing Enter.
    await page.locator(".xterm-screen").nth(3).click();
    await page.getByRole("button", { name: "Show files" }).click();
    const files = page.getByRole("tree", { name: "Files" });
    await files.getByText("notes.txt", { exact: true }).click();
    await waitForTerminalText(page, 3, /^\$ @notes\.txt$/m, "the typed reference");
    await files.getByText("src", { exact: true }).click();
    await files.getByText("main.c", { exact: true }).click();
    await waitForTerminalText(page, 3, /^\$ @notes\.txt@src\/main\.c$/m, "the second reference");
    for (const index of [0, 1, 2]) assert.doesNotMatch((await terminalTexts(page))[index], /@notes/);

    // The tool panel opens beside the panes and its edge drags to a new stored width.
    await page.getByRole("button", { name: "Show panel" }).click();
    const panel = page.getByRole("complementary", { name: "Tools" });
    await panel.waitFor();
    const edge = await panel.getByRole("separator", { name: "Resize tool panel" }).boundingBox();
    await page.mouse.move(edge.x + edge.width / 2, edge.y + edge.height / 2);
    await page.mouse.down();
    await page.mouse.move(edge.x - 100, edge.y + edge.height / 2, { steps: 4 });
    await page.mouse.up();
    // The drag saves as it goes: wait for the width the panel ended at.
    await waitFor(async () => {
      const shown = (await panel.boundingBox()).width;
      const stored = readStoreFile(dataDir, "brambleyard-tools-sidebar-width");
      return shown > 600 && typeof stored === "number" && Math.abs(stored - shown) <= 1;
    }, { what: "the dragged panel width, shown and on disk" });
    await waitFor(() => readStoreFile(dataDir, "brambleyard-tools-sidebar-open") === true, { what: "the open panel on disk" });

    // Ctrl+Shift+Enter maximizes the active pane over the whole pane area and restores it again.
    const paneBox = () => page.locator("[data-pane-id]").nth(1).boundingBox();
    await page.locator(".xterm-screen").nth(1).click();
    const cell = await paneBox();
    await page.keyboard.press("Control+Shift+Enter");
    await waitFor(async () => (await page.getByRole("button", { name: "Restore" }).count()) === 1, { what: "a maximized pane" });
    const maximized = await paneBox();
    assert.ok(maximized.width > cell.width * 1.8 && maximized.height > cell.height * 1.8, "the pane covers the grid");
    await page.keyboard.press("Control+Shift+Enter");
    await waitFor(async () => (await page.getByRole("button", { name: "Restore" }).count()) === 0, { what: "the pane to restore" });
    assert.deepEqual(await paneBox(), cell);

    // Editing renames and trims the folder; deleting ends the space and its files.
    await openManager(page);
    await page.getByRole("button", { name: "Edit workspace" }).click();
    await page.getByLabel("Workspace name").fill("Harvest two");
    await page.getByLabel("Project folder").fill(`${project}/src  `);
    await page.getByRole("button", { name: "Save changes" }).click();
    await waitFor(() => readStoreFile(dataDir, "brambleyard-spaces")?.[0]?.name === "Harvest two", { what: "the edit on disk" });
    assert.equal(readStoreFile(dataDir, "brambleyard-spaces")[0].workdir, `${project}/src`);
    await page.getByRole("button", { name: "Delete space" }).click();
    await waitFor(() => readStoreFile(dataDir, "brambleyard-spaces")?.length === 0, { what: "the delete on disk" });
    assert.equal(readStoreFile(dataDir, `brambleyard-layout-${space.id}`), undefined);
    assert.ok(!existsSync(join(dataDir, "kanban", `${space.id}.json`)));
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});
