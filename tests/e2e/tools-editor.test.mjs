// The Editor tool on a real folder: open from the tree, edit, save with Ctrl+S, search.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { makeHome, openApp, waitFor } from "./harness.mjs";
import { closeApp, fileBecomes, openTool, seedSpace } from "./tools-support.mjs";

const FILES = {
  "README.md": "# Project\n",
  "src/main.ts": "export const answer = 41;\n",
  "src/util/format.ts": "export {};\n",
  "notes/todo.txt": "buy milk\n",
  "notes/ideas.md": "- more\n",
  "windows.txt": "one\r\ntwo\r\n",
  "shared.txt": "first\n",
  "node_modules/pkg/index.js": "module.exports = 1;\n",
};

let home;
let work;
let app;
let panel;

before(async () => {
  home = makeHome();
  work = join(home, "project");
  for (const [path, text] of Object.entries(FILES)) {
    mkdirSync(dirname(join(work, path)), { recursive: true });
    writeFileSync(join(work, path), text);
  }
  seedSpace(home, { id: "space-editor", workdir: work });
  app = await openApp({ home });
  panel = await openTool(app.page, "Editor");
});

after(() => closeApp(app, home));

// The document as the editor shows it, one line per row (short files are drawn whole).
const editorText = () => panel.locator(".cm-content .cm-line").evaluateAll((lines) => lines.map((l) => l.textContent).join("\n"));
const statusBar = () => panel.locator("span", { hasText: /^Ln \d+, Col \d+$/ }).locator("..").innerText();
// The close mark is hidden until hover, so it is found by its label rather than its role.
const tab = (name) => panel.locator("div[title]", { has: app.page.locator(`button[aria-label="Close ${name}"]`) });
const unsavedDot = (name) => tab(name).locator('[aria-label="Unsaved changes"]');

async function openFromTree(...rows) {
  for (const name of rows) await panel.getByRole("button", { name, exact: true }).click();
}

test("a file opened from the tree is edited and saved to disk with Ctrl+S", async () => {
  // Folders first, and the ignored folder is left out.
  await waitFor(async () => (await panel.getByRole("button", { name: "README.md", exact: true }).count()) === 1, {
    what: "the tree listed",
  });
  assert.equal(await panel.getByRole("button", { name: "node_modules", exact: true }).count(), 0);

  await openFromTree("src", "main.ts");
  await waitFor(async () => (await editorText()) === "export const answer = 41;\n", { what: "main.ts in the editor" });
  assert.match(await statusBar(), /TypeScript/);

  await panel.locator(".cm-content").click();
  await app.page.keyboard.press("Control+End");
  await app.page.keyboard.type("export const more = answer + 1;");
  await waitFor(async () => (await unsavedDot("main.ts").count()) === 1, { what: "the tab marked unsaved" });
  assert.match(await statusBar(), /unsaved — Ctrl\+S to save/);
  assert.equal(readFileSync(join(work, "src/main.ts"), "utf8"), FILES["src/main.ts"], "nothing written before the save");

  await app.page.keyboard.press("Control+s");
  await fileBecomes(join(work, "src/main.ts"), "export const answer = 41;\nexport const more = answer + 1;");
  await waitFor(async () => (await unsavedDot("main.ts").count()) === 0, { what: "the tab marked saved" });
  assert.doesNotMatch(await statusBar(), /unsaved/);
  assert.deepEqual(app.errors, []);
});

test("a file with CRLF line ends keeps them when saved", async () => {
  await openFromTree("windows.txt");
  await waitFor(async () => (await editorText()) === "one\ntwo\n", { what: "windows.txt in the editor" });
  assert.match(await statusBar(), /Plain Text/);
  await panel.locator(".cm-content").click();
  await app.page.keyboard.press("Control+Home");
  await app.page.keyboard.type("zero");
  await app.page.keyboard.press("Enter");
  await app.page.keyboard.press("Control+s");
  await fileBecomes(join(work, "windows.txt"), "zero\r\none\r\ntwo\r\n");
  // Both tabs stay open, in opening order.
  assert.deepEqual(await panel.locator("div[title]").evaluateAll((tabs) => tabs.map((t) => t.title)), [
    join(work, "src/main.ts"),
    join(work, "windows.txt"),
  ]);
});

test("search finds files by name and by path, and a hit opens the file", async () => {
  const search = panel.getByPlaceholder("Search files…");
  // Rows read name then rel; sorted by rel; folders and ignored folders are never hits.
  const cases = [
    { query: "todo", rows: ["todo.txt notes/todo.txt"] },
    { query: "  NOTES/ ", rows: ["ideas.md notes/ideas.md", "todo.txt notes/todo.txt"] },
    { query: "src/Ma", rows: ["main.ts src/main.ts"] },
    { query: "util", rows: ["format.ts src/util/format.ts"] },
    { query: "index", rows: [] },
  ];
  for (const c of cases) {
    await search.fill(c.query);
    let seen;
    try {
      await waitFor(async () => {
        const list = search.locator("xpath=../..").locator("> div").last();
        const text = await list.innerText();
        seen = c.rows.length === 0 ? (text.trim() === "No matching files" ? [] : [text]) : await hitRows();
        return JSON.stringify(seen) === JSON.stringify(c.rows);
      });
    } catch {
      assert.deepEqual(seen, c.rows, `query ${JSON.stringify(c.query)}`);
    }
  }

  await search.fill("ideas");
  await waitFor(async () => JSON.stringify(await hitRows()) === JSON.stringify(["ideas.md notes/ideas.md"]), {
    what: "the ideas.md hit",
  });
  await panel.getByRole("button", { name: /^ideas\.md/ }).click();
  await waitFor(async () => (await editorText()) === "- more\n", { what: "ideas.md opened from the hit" });
  assert.match(await statusBar(), /Markdown/);

  // Escape empties the field and the tree comes back.
  await search.press("Escape");
  assert.equal(await search.inputValue(), "");
  await waitFor(async () => (await panel.getByRole("button", { name: "README.md", exact: true }).count()) === 1, {
    what: "the tree shown again",
  });
});

// The search hits as "name rel".
async function hitRows() {
  return panel
    .locator("button:has(span[title])")
    .evaluateAll((buttons) => buttons.map((b) => [...b.querySelectorAll("span")].map((s) => s.textContent).join(" ")));
}

test("unsaved edits survive a switch to another tab, and Refresh lists a file made outside", async () => {
  await openFromTree("README.md");
  await waitFor(async () => (await editorText()) === "# Project\n", { what: "README.md in the editor" });
  await panel.locator(".cm-content").click();
  await app.page.keyboard.press("Control+End");
  await app.page.keyboard.type("Draft line");
  await waitFor(async () => (await unsavedDot("README.md").count()) === 1, { what: "README.md unsaved" });

  await tab("main.ts").click();
  await waitFor(async () => (await editorText()).startsWith("export const answer"), { what: "main.ts shown" });
  await tab("README.md").click();
  await waitFor(async () => (await editorText()) === "# Project\nDraft line", { what: "the draft kept" });
  assert.equal(await unsavedDot("README.md").count(), 1, "still unsaved");
  await panel.locator(".cm-content").click();
  await app.page.keyboard.press("Control+s");
  await fileBecomes(join(work, "README.md"), "# Project\nDraft line");

  writeFileSync(join(work, "made-outside.txt"), "hello\n");
  await panel.getByRole("button", { name: "Refresh", exact: true }).click();
  await openFromTree("made-outside.txt");
  await waitFor(async () => (await editorText()) === "hello\n", { what: "the new file opened" });
});

test("a save asks before it overwrites a file changed on disk; cancel keeps the disk's text", async () => {
  const file = join(work, "shared.txt");
  await openFromTree("shared.txt");
  await waitFor(async () => (await editorText()) === "first\n", { what: "shared.txt in the editor" });
  await panel.locator(".cm-content").click();
  await app.page.keyboard.press("Control+End");
  await app.page.keyboard.type("mine");
  // An agent or the terminal rewrites the file meanwhile.
  writeFileSync(file, "first\ntheirs\n");

  await app.page.keyboard.press("Control+s");
  const dialog = app.page.getByRole("dialog");
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /shared\.txt changed on disk/);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.equal(readFileSync(file, "utf8"), "first\ntheirs\n", "cancel writes nothing");
  assert.equal(await unsavedDot("shared.txt").count(), 1, "the tab stays unsaved");

  await panel.locator(".cm-content").click();
  await app.page.keyboard.press("Control+s");
  await dialog.waitFor();
  await dialog.getByRole("button", { name: "Overwrite" }).click();
  await fileBecomes(file, "first\nmine");
  await waitFor(async () => (await unsavedDot("shared.txt").count()) === 0, { what: "the tab marked saved" });
  assert.deepEqual(app.errors, []);
});
