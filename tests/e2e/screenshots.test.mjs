// Screenshots in the real page: the overlay page's selections, the annotation editor writing the
// file on disk, a thumbnail dragged onto a terminal pane typing its path into the real shell,
// and "Delete all" emptying a library of 25.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, statSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { seedStore, waitForTerminalText } from "./workflows.mjs";

const PNG_SIGNATURE = "89504e470d0a1a0a";

// Pictures made as a capture would have left them, each a little older than the next.
function seedLibrary(dataDir, count, size = "64x48") {
  const folder = join(dataDir, "screenshots");
  mkdirSync(folder, { recursive: true });
  const paths = [];
  for (let i = 0; i < count; i++) {
    const path = join(folder, `screenshot_${1700000000000 + i}.png`);
    execFileSync("convert", ["-size", size, `xc:#${(0x336699 + i * 0x010203).toString(16).slice(-6)}`, path]);
    const when = new Date(Date.now() - (count - i) * 60_000);
    utimesSync(path, when, when);
    paths.push(path);
  }
  return paths;
}

// One space with one terminal pane, shown at start.
function seedTerminalSpace(dataDir, id, pane) {
  seedStore(dataDir, {
    "brambleyard-spaces": [{ id, name: "Shots", hue: 100, pinned: true }],
    "brambleyard-active-space": id,
    [`brambleyard-layout-${id}`]: { type: "terminal", id: pane },
  });
}

const savesOf = (app) => app.calls.filter((call) => call.command === "save_region_screenshot");

test("the overlay page sends a dragged selection, and nothing for a click, a sliver or Escape while saving", async () => {
  const app = await openApp();
  const { page } = app;
  try {
    await page.setViewportSize({ width: 900, height: 600 });
    await page.goto(`${app.url}?overlay=screenshot`);
    const canvas = page.getByTestId("region-overlay");
    await canvas.waitFor();
    await page.mouse.click(100, 100);
    await page.mouse.move(200, 200);
    await page.mouse.down();
    await page.mouse.move(204, 240, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(savesOf(app), [], "a click and a 4 × 40 rectangle send nothing");

    await page.mouse.move(100, 120);
    await page.mouse.down();
    await page.mouse.move(250, 200, { steps: 4 });
    await page.mouse.move(300, 220, { steps: 4 });
    await page.screenshot({ path: join(app.home, "..", "brambleyard-overlay-drag.png") }).catch(() => {});
    await page.mouse.up();
    await waitFor(() => savesOf(app).length === 1, { what: "the selection sent" });
    assert.deepEqual(savesOf(app)[0].args.selection, {
      offsetX: 0,
      offsetY: 0,
      monitorWidth: 900,
      monitorHeight: 600,
      canvasWidth: 900,
      canvasHeight: 600,
      x: 100,
      y: 120,
      width: 200,
      height: 100,
    });

    // The headless back end cannot capture: the page leaves saving (the veil is dark again), so
    // a new drag is taken. While it saves, Escape does nothing.
    const veilAlpha = () => page.evaluate(() => document.querySelector("[data-testid=region-overlay]").getContext("2d").getImageData(1, 1, 1, 1).data[3]);
    await waitFor(async () => (await veilAlpha()) === 107, { what: "the page to leave saving" });
    await page.evaluate(() => {
      const target = document.querySelector("[data-testid=region-overlay]");
      const pointer = (type, x, y) =>
        target.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, clientY: y, pointerId: 1, button: 0 }));
      pointer("pointerdown", 10, 10);
      pointer("pointermove", 80, 90);
      pointer("pointerup", 80, 90);
      window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    });
    await waitFor(() => savesOf(app).length === 2, { what: "the second selection" });
    assert.equal(app.calls.filter((call) => call.command === "cancel_region_screenshot").length, 0, "Escape while saving");
    // Once the failed save is back, Escape cancels.
    await waitFor(async () => {
      await page.keyboard.press("Escape");
      return app.calls.some((call) => call.command === "cancel_region_screenshot");
    }, { what: "Escape to cancel" });
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
  }
});

test("annotating a screenshot: tiny rectangles and blank text add nothing, a dot does, Save rewrites the PNG", async () => {
  const home = makeHome();
  const [path] = seedLibrary(dataDirOf(home), 1, "120x80");
  const before = readFileSync(path);
  const app = await openApp({ home });
  const { page } = app;
  try {
    await page.getByTitle("Screenshots (Ctrl+Shift+S)").click();
    const thumbnail = page.getByTestId("screenshot-thumbnail");
    await thumbnail.hover();
    await page.getByTitle("Edit / annotate").click();
    const editor = page.getByTestId("annotation-editor");
    const canvas = editor.getByTestId("annotation-canvas");
    await waitFor(async () => (await canvas.evaluate((c) => [c.width, c.height, c.style.visibility])).join() === "120,80,visible", {
      what: "the picture in the editor",
    });
    const box = await canvas.boundingBox();
    const at = (fx, fy) => [box.x + box.width * fx, box.y + box.height * fy];
    const undo = editor.getByRole("button", { name: "Undo" });

    await editor.getByTitle("Rectangle").click();
    await page.mouse.move(...at(0.5, 0.5));
    await page.mouse.down();
    await page.mouse.move(...at(0.5, 0.5).map((v) => v + 0.5));
    await page.mouse.up();
    assert.equal(await undo.isDisabled(), true, "a 2 × 2 rectangle is dropped");

    await editor.getByTitle("Draw").click();
    await page.mouse.click(...at(0.25, 0.25));
    await waitFor(async () => !(await undo.isDisabled()), { what: "the dot kept" });
    await undo.click();
    assert.equal(await undo.isDisabled(), true);

    await editor.getByTitle("Text").click();
    await page.mouse.click(...at(0.3, 0.6));
    const field = page.getByTestId("annotation-text");
    await field.waitFor();
    await field.fill("   ");
    await field.press("Enter");
    await field.waitFor({ state: "detached" });
    assert.equal(await undo.isDisabled(), true, "blank text adds nothing");

    await editor.getByTitle("#ef4444").click();
    await editor.getByTitle("Draw").click();
    await page.mouse.move(...at(0.1, 0.1));
    await page.mouse.down();
    await page.mouse.move(...at(0.9, 0.9), { steps: 6 });
    await page.mouse.up();
    await editor.getByRole("button", { name: "Save" }).click();
    await editor.waitFor({ state: "detached" });
    const after = readFileSync(path);
    assert.notDeepEqual(after, before, "the file was rewritten");
    assert.equal(after.subarray(0, 8).toString("hex"), PNG_SIGNATURE);
    assert.equal(execFileSync("identify", ["-format", "%wx%h", path]).toString(), "120x80");
    // Red now runs across the picture.
    const red = execFileSync("convert", [path, "-crop", "1x1+60+40", "-depth", "8", "txt:-"]).toString();
    assert.match(red, /#E[0-9A-F]4[0-9A-F]4[0-9A-F]/i, red);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("dragging a thumbnail onto a terminal pane types the picture's path into its shell", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  seedTerminalSpace(dataDir, "5a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "pane-shots");
  const [path] = seedLibrary(dataDir, 1);
  const app = await openApp({ home });
  const { page } = app;
  try {
    await page.locator(".xterm").first().waitFor();
    await page.getByTitle("Screenshots (Ctrl+Shift+S)").click();
    const thumbnail = page.getByTestId("screenshot-thumbnail");
    await thumbnail.waitFor();
    const from = await thumbnail.boundingBox();
    const to = await page.locator("[data-pane-id=pane-shots]").boundingBox();
    await page.mouse.move(from.x + 10, from.y + from.height - 10);
    await page.mouse.down();
    await page.mouse.move(from.x - 40, from.y - 40, { steps: 4 });
    await page.mouse.move(to.x + to.width / 3, to.y + to.height / 2, { steps: 8 });
    await page.mouse.up();
    await waitForTerminalText(page, 0, new RegExp(path.replaceAll("/", "\\/").replaceAll(".", "\\.")), "the typed path");
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("Delete all screenshots empties a library of 25 and shows what is left", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  seedTerminalSpace(dataDir, "6b2c3d4e-5f60-4b7c-9d8e-0f1a2b3c4d5e", "pane-library");
  seedLibrary(dataDir, 25);
  const folder = join(dataDir, "screenshots");
  const total = readdirSync(folder).reduce((sum, name) => sum + statSync(join(folder, name)).size, 0);
  const app = await openApp({ home });
  const { page } = app;
  try {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("navigation", { name: "Settings sections" }).getByText("Screenshots", { exact: true }).click();
    const shown = total < 1024 * 1024 ? `${(total / 1024).toFixed(1)} KB on disk` : `${(total / 1048576).toFixed(1)} MB on disk`;
    await dialog.getByText(shown).waitFor();
    const button = dialog.getByRole("button", { name: "Delete all screenshots" });
    await button.click();
    await dialog.getByRole("button", { name: "Click again to confirm" }).click();
    await dialog.getByText("0 B on disk").waitFor();
    assert.deepEqual(readdirSync(folder), []);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});
