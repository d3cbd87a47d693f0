// The main window's frame: switching spaces on the wheel keeps every terminal running, and the
// settings dialog lists its sections and keeps the sound preference across a restart.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { seedStore, typeInTerminal, waitForTerminalText } from "./workflows.mjs";

const SPACES = ["Apple", "Birch", "Cedar", "Damson"].map((name, index) => ({
  id: `5a1e0c3d-0000-4000-8000-00000000000${index}`,
  name,
  hue: index * 90,
  pinned: true,
  pane: `9b2f1d4e-0000-4000-8000-00000000000${index}`,
}));

function seedSpaces(dataDir) {
  const entries = {
    "brambleyard-spaces": SPACES.map(({ pane, ...space }) => space),
    "brambleyard-active-space": SPACES[0].id,
  };
  for (const space of SPACES) entries[`brambleyard-layout-${space.id}`] = { type: "terminal", id: space.pane };
  seedStore(dataDir, entries);
}

// As a user does: open the wheel, scroll until the space is the one under the pointer, click it.
// Scrolling down turns later spaces (in list order) to the selection point.
async function switchTo(page, name) {
  const title = page.getByTestId("title-bar").getByText(name, { exact: true });
  for (let attempt = 1; ; attempt++) {
    await chooseOnWheel(page, name);
    // Under load a tile can still be settling when the click lands, which then falls on the
    // backdrop and only closes the wheel: the user would simply choose again.
    try {
      await title.waitFor();
      return;
    } catch (error) {
      if (attempt === 3) throw error;
      const wheel = page.getByRole("dialog", { name: "Workspace wheel" });
      if (await wheel.isVisible()) await page.keyboard.press("Escape");
      await wheel.waitFor({ state: "hidden" });
    }
  }
}

async function chooseOnWheel(page, name) {
  await page.getByTestId("wheel-handle").hover();
  await page.getByRole("button", { name: "Open workspace wheel" }).click();
  const wheel = page.getByRole("dialog", { name: "Workspace wheel" });
  const label = wheel.locator("span.text-3xl");
  const box = await wheel.boundingBox();
  await page.mouse.move(box.x + 300, box.y + box.height / 2);
  const order = SPACES.map((space) => space.name);
  for (let turns = 0; ; turns++) {
    const current = await label.innerText();
    if (current === name) break;
    assert.ok(turns < 8, `${name} never came round on the wheel`);
    const down = order.indexOf(name) > order.indexOf(current);
    // Each step turns the wheel past half a space, so a snap between two slow steps still moves it.
    await waitFor(async () => {
      await page.mouse.wheel(0, down ? 160 : -160);
      return (await label.innerText()) !== current;
    }, { what: "the wheel to turn" });
  }
  await wheel.getByRole("button", { name, exact: true }).click();
}

// The terminal of the visible (active) space layer.
function activeLayerIndex(page, spaceId) {
  return page.locator("[data-testid=space-layer]").evaluateAll(
    (layers, id) => {
      const screens = Array.from(document.querySelectorAll(".xterm-rows"));
      const layer = layers.find((each) => each.dataset.spaceId === id);
      return screens.findIndex((rows) => layer.contains(rows));
    },
    spaceId,
  );
}

test("switching between four spaces on the wheel restarts no terminal", async () => {
  const home = makeHome();
  seedSpaces(dataDirOf(home));
  const app = await openApp({ home });
  const { page } = app;
  try {
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByTestId("title-bar").getByText("Apple", { exact: true }).waitFor();
    // Each space in turn, then around again: every visit after the first finds its shell's text.
    for (const round of [1, 2]) {
      for (const space of SPACES) {
        if (!(round === 1 && space === SPACES[0])) await switchTo(page, space.name);
        const index = await waitFor(async () => {
          const found = await activeLayerIndex(page, space.id);
          return found >= 0 ? found + 1 : null;
        }, { what: `the terminal of ${space.name}` }) - 1;
        await typeInTerminal(page, index, `echo ${space.name}-${round}-$((${round} * 10))\r`);
        const text = await waitForTerminalText(page, index, new RegExp(`^${space.name}-${round}-${round * 10}$`, "m"));
        if (round === 2) assert.match(text, new RegExp(`^${space.name}-1-10$`, "m"), `${space.name} kept its earlier output`);
      }
    }
    const created = app.calls.filter((call) => call.command === "create_pty").map((call) => call.args.id);
    assert.deepEqual([...created].sort(), SPACES.map((space) => space.pane).sort(), "one shell per pane, started once");
    assert.deepEqual(app.calls.filter((call) => call.command === "kill_pty"), []);
    // The view of a space left three switches ago unmounts, its shell still runs (round two found it).
    const layers = await page.locator("[data-testid=space-layer]").evaluateAll((all) => all.map((layer) => layer.dataset.spaceId));
    assert.deepEqual(layers, SPACES.slice(1).map((space) => space.id));
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("the settings dialog lists its sections and the sound preference outlives a restart", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  seedSpaces(dataDir);
  const soundFile = join(dataDir, "brambleyard-sound-notifications.dat");
  let app = await openApp({ home });
  try {
    await app.page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = app.page.getByRole("dialog");
    const nav = dialog.getByRole("navigation", { name: "Settings sections" });
    await nav.waitFor();
    const sections = nav.getByRole("button");
    assert.deepEqual(await sections.allInnerTexts(), ["AI Control", "BRYMemory", "Notifications", "Speech to Text", "Screenshots", "About"]);
    await dialog.getByText("Local MCP server", { exact: true }).waitFor();
    await sections.getByText("About", { exact: true }).click();
    await dialog.getByText("Updates", { exact: true }).waitFor();
    await sections.getByText("Notifications", { exact: true }).click();
    const sound = dialog.getByRole("switch", { name: "Sound notifications" });
    assert.equal(await sound.getAttribute("aria-checked"), "true", "on by default");
    await sound.click();
    assert.equal(await sound.getAttribute("aria-checked"), "false");
    await waitFor(() => existsSync(soundFile) && readFileSync(soundFile, "utf8") === "false", { what: "the preference file" });
    assert.deepEqual(app.errors, []);

    // A new browser profile as well: the value can only come from the app-data file.
    await app.stop();
    app = await openApp({ home });
    await app.page.getByRole("button", { name: "Settings", exact: true }).click();
    await app.page.getByRole("dialog").getByText("Notifications", { exact: true }).click();
    const again = app.page.getByRole("dialog").getByRole("switch", { name: "Sound notifications" });
    await waitFor(async () => (await again.getAttribute("aria-checked")) === "false", { what: "the kept preference" });
    await again.click();
    await waitFor(() => readFileSync(soundFile, "utf8") === "true", { what: "the preference file back on" });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});
