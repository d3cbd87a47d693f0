// Spaces through the real page and store: the page starts only on a loaded store, and a space
// created, reloaded and deleted in the UI is there on disk, then gone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { openApp, waitFor } from "./harness.mjs";
import { createSpaceWithWizard, openManager, readStoreFile } from "./workflows.mjs";

test("nothing is rendered before the store's load is answered", async () => {
  // The bridge holds back the answer to load_all_store until the test lets it go.
  const app = await openApp({ env: { BRAMBLEYARD_TEST_HOLD_REPLIES: "load_all_store" } });
  const bridge = (command) => app.page.evaluate((name) => window.__brambleyardTest.invoke(name), command);
  try {
    await waitFor(async () => (await bridge("test_bridge_held_replies")).held > 0, {
      what: "the page to ask for the store",
    });
    // The page has asked and keeps waiting: the root stays empty however long the answer takes.
    const rootWhileHeld = await app.page.evaluate(async () => {
      // A few frames, so a render that was going to happen has happened.
      for (let frame = 0; frame < 5; frame++) await new Promise((next) => requestAnimationFrame(next));
      return document.getElementById("root").childNodes.length;
    });
    assert.equal(rootWhileHeld, 0);
    assert.ok((await bridge("test_bridge_release_replies")).released > 0);
    await app.page.getByText("Select or create a workspace to begin").waitFor();
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
  }
});

test("a space made in the wizard is on disk, survives a reload and its files go with it", async () => {
  const app = await openApp();
  const { page, dataDir } = app;
  try {
    await createSpaceWithWizard(app, { name: "Orchard", grid: "Side by side" });
    const spaces = readStoreFile(dataDir, "brambleyard-spaces");
    assert.equal(spaces.length, 1);
    const [space] = spaces;
    assert.deepEqual({ name: space.name, hue: space.hue, pinned: space.pinned }, { name: "Orchard", hue: 145, pinned: true });
    assert.equal(readStoreFile(dataDir, "brambleyard-active-space"), space.id);
    const layout = readStoreFile(dataDir, `brambleyard-layout-${space.id}`);
    assert.equal(layout.type, "split");
    assert.equal(layout.direction, "h");
    assert.deepEqual([layout.first.type, layout.second.type, layout.ratio], ["terminal", "terminal", 0.5]);
    const board = join(dataDir, "kanban", `${space.id}.json`);
    assert.ok(existsSync(board), "the space's board file exists");

    await page.reload();
    await page.getByTestId("title-bar").getByText("Orchard", { exact: true }).waitFor();
    await waitFor(async () => (await page.locator(".xterm").count()) === 2, { what: "both terminals after the reload" });
    assert.deepEqual(readStoreFile(dataDir, `brambleyard-layout-${space.id}`), layout, "the reload keeps the layout");

    await openManager(page);
    await page.getByRole("button", { name: "Delete space" }).click();
    await page.getByText("No spaces yet").first().waitFor();
    await waitFor(() => !existsSync(board), { what: "the board file to go" });
    await waitFor(() => readStoreFile(dataDir, "brambleyard-spaces")?.length === 0, { what: "the empty list on disk" });
    await waitFor(() => readStoreFile(dataDir, `brambleyard-layout-${space.id}`) === undefined, { what: "the layout to go" });
    await waitFor(() => readStoreFile(dataDir, "brambleyard-active-space") === undefined, { what: "the active space to go" });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
  }
});
