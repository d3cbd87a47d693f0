// The settings dialog as a mouse and keyboard user meets it: in both shortcut fields Tab and
// Shift+Tab leave the field without recording, and a recorded shortcut is saved by the first
// click on Save; BRYMemory's notices show beside the change, inside the dialog's visible area.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { seedStore } from "./workflows.mjs";

const SPACE = "3e9a7c51-0d2b-4f68-9a1c-5b7d2e4f6a80";
let home;
let app;

before(async () => {
  home = makeHome();
  seedStore(dataDirOf(home), {
    "brambleyard-spaces": [{ id: SPACE, name: "Settings", hue: 200, pinned: true }],
    "brambleyard-active-space": SPACE,
  });
  app = await openApp({ home });
});

after(async () => {
  await app?.stop();
  removeHome(home);
});

async function openSection(name) {
  const { page } = app;
  await page.getByRole("button", { name: "Settings", exact: true }).first().click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("navigation", { name: "Settings sections" }).getByText(name, { exact: true }).click();
  return dialog;
}

async function closeDialog(dialog) {
  await app.page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
}

const readJson = (file) => (existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : undefined);

/** Whether the element's middle is what a user sees there: not scrolled away or covered. */
const seen = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return hit !== null && element.contains(hit);
  });

const SHORTCUT_SECTIONS = [
  {
    section: "Speech to Text",
    open: (dialog) => dialog.getByRole("tab", { name: "Controls", exact: true }).click(),
    stored: () => readJson(join(app.dataDir, "stt-config.json"))?.shortcut_key,
  },
  {
    section: "Screenshots",
    open: async () => {},
    stored: () => {
      const file = join(app.dataDir, "screenshot-shortcut.dat");
      return existsSync(file) ? readFileSync(file, "utf8") : undefined;
    },
  },
];

test("Tab leaves a shortcut field unrecorded, and the first click on Save stores what was pressed", async () => {
  const { page } = app;
  for (const c of SHORTCUT_SECTIONS) {
    const dialog = await openSection(c.section);
    await c.open(dialog);
    const field = dialog.getByRole("textbox", { name: "Keyboard shortcut" });
    await field.waitFor();
    const initial = await field.inputValue();
    for (const key of ["Tab", "Shift+Tab"]) {
      await field.click();
      await page.keyboard.press(key);
      assert.equal(await field.evaluate((element) => document.activeElement === element), false, `${c.section}: ${key} leaves`);
      assert.equal(await field.inputValue(), initial, `${c.section}: ${key} is not recorded`);
    }
    await field.click();
    await page.keyboard.press("Control+KeyK");
    assert.equal(await field.inputValue(), "CommandOrControl+K");
    // One click, as a user gives it: the press takes the focus from the field.
    await dialog.getByRole("button", { name: "Save", exact: true }).click();
    await dialog.getByRole("button", { name: "Saved" }).waitFor();
    await waitFor(() => c.stored() === "CommandOrControl+K", { what: `${c.section}: the stored shortcut` });
    await closeDialog(dialog);
  }
  assert.deepEqual(app.errors, []);
});

test("BRYMemory's notices show beside the change made, where the dialog shows them", async () => {
  const dialog = await openSection("BRYMemory");
  await dialog.getByRole("switch", { name: "Automatic indexing" }).click();
  const saved = dialog.getByRole("status").getByText("Settings saved", { exact: true });
  await saved.waitFor();
  assert.ok(await seen(saved), "the settings notice is in sight");

  await dialog.getByRole("button", { name: "Rebuild all", exact: true }).click();
  const started = dialog.getByRole("status").getByText("Rebuild started", { exact: true });
  await started.waitFor();
  assert.ok(await seen(started), "the maintenance notice is in sight");
  await closeDialog(dialog);
  assert.deepEqual(app.errors, []);
});
