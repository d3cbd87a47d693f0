// The Kanban tool: a board built through the view survives a restart, and its file on disk holds
// exactly what the view shows.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { addColumn, addTask, openTool, seedSpace } from "./tools-support.mjs";

const SPACE = "space-kanban";
let home;

before(() => {
  home = makeHome();
  seedSpace(home, { id: SPACE, workdir: home });
});

after(() => {
  if (home) removeHome(home);
});

const PRIORITY_LABELS = { low: "Low", medium: "Medium", high: "High" };

/** The board as the view shows it: column titles and each task's priority, title, text and id. */
async function shownBoard(panel) {
  return panel.locator("section[aria-label]").evaluateAll((sections) =>
    sections.map((section) => ({
      title: section.querySelector("h3").textContent,
      count: section.querySelector("header span").textContent,
      tasks: [...section.querySelectorAll("article")].map((card) => {
        const texts = [...card.querySelectorAll(":scope > p")].map((p) => p.textContent);
        return {
          priority: card.querySelector("span").textContent,
          title: texts[0],
          description: texts.length === 3 ? texts[1] : "",
          id: texts[texts.length - 1].replace(/^ID /, ""),
        };
      }),
    })),
  );
}

/** The board file in the form the view shows it. */
function fileBoard(text) {
  const board = JSON.parse(text);
  return board.columns.map((column) => ({
    title: column.title,
    count: String(column.tasks.length),
    tasks: column.tasks.map((task) => ({
      priority: PRIORITY_LABELS[task.priority],
      title: task.title,
      description: task.description,
      id: task.id,
    })),
  }));
}

const boardFile = () => join(dataDirOf(home), "kanban", `${SPACE}.json`);

async function savedAndMatching(panel) {
  await waitFor(async () => (await panel.getByText("Local save", { exact: true }).count()) === 1, { what: "the save settled" });
  const text = readFileSync(boardFile(), "utf8");
  assert.deepEqual(await shownBoard(panel), fileBoard(text), "the file holds what the view shows");
  assert.equal(text, JSON.stringify(JSON.parse(text), null, 2), "the view's text is written verbatim");
  return text;
}

test("columns and tasks added, one moved and one deleted, are found as left after a restart", async () => {
  let saved;
  let shown;
  const first = await openApp({ home });
  try {
    const panel = await openTool(first.page, "Kanban");
    await waitFor(async () => (await panel.getByText("No columns yet", { exact: true }).count()) === 1, {
      what: "the empty board",
    });
    assert.equal(readFileSync(boardFile(), "utf8"), '{"version":1,"columns":[]}', "the first load wrote the empty board");

    await addColumn(panel, "To do");
    await addColumn(panel, "Doing");
    await addTask(panel, "To do", { title: "Write tests", description: "Cover the restart", priority: "high" });
    await addTask(panel, "To do", { title: "Fix \"quoted\" bug ✓" });
    await addTask(panel, "Doing", { title: "Review", priority: "low" });
    await savedAndMatching(panel);
    // The web view draws select lists natively: on the dark page they must be drawn dark too,
    // or their light text sits on a light box.
    assert.deepEqual(
      await panel.locator("select").evaluateAll((selects) => selects.map((s) => getComputedStyle(s).colorScheme)),
      ["dark", "dark", "dark"],
    );

    await panel.getByRole("combobox", { name: 'Move Fix "quoted" bug ✓', exact: true }).selectOption({ label: "Doing" });
    const doing = panel.getByRole("region", { name: "Doing", exact: true });
    await waitFor(async () => (await doing.getByText('Fix "quoted" bug ✓', { exact: true }).count()) === 1, {
      what: "the task moved",
    });
    const writeTests = panel.locator("article", { hasText: "Write tests" });
    await writeTests.hover();
    await writeTests.getByRole("button", { name: "Delete task", exact: true }).click();
    await waitFor(async () => (await writeTests.count()) === 0, { what: "the task deleted" });

    saved = await savedAndMatching(panel);
    shown = await shownBoard(panel);
    assert.deepEqual(
      shown.map((column) => [column.title, column.tasks.map((task) => `${task.priority} ${task.title}`)]),
      [
        ["To do", []],
        ["Doing", ["Low Review", 'Medium Fix "quoted" bug ✓']],
      ],
    );
    assert.equal(shown[1].tasks[1].description, "");
    assert.deepEqual(first.errors, []);
  } finally {
    await first.stop();
  }

  const second = await openApp({ home });
  try {
    const panel = await openTool(second.page, "Kanban");
    await waitFor(async () => (await shownBoard(panel)).length === 2, { what: "the board loaded again" });
    assert.deepEqual(await shownBoard(panel), shown);
    assert.equal(readFileSync(boardFile(), "utf8"), saved, "loading left the file as it was");
    assert.deepEqual(second.errors, []);
  } finally {
    await second.stop();
  }
});

test("a board file that cannot be read leaves the view read-only until a reload reads it", async () => {
  const broken = '{"version":1,"columns":[{"id":"c1","title":"Half writ';
  writeFileSync(boardFile(), broken);
  const app = await openApp({ home });
  try {
    const panel = await openTool(app.page, "Kanban");
    await waitFor(async () => (await panel.getByText("Read failed", { exact: true }).count()) === 1, { what: "the failed load" });
    assert.equal(await panel.getByText(/^Local JSON file could not be read: .+/).count(), 1, "the reason is shown");
    assert.equal(await panel.getByText("Local JSON file could not be saved.", { exact: true }).count(), 0);
    // Nothing offers an edit whose save would replace the real board with the empty one shown.
    for (const name of ["New column", "Create column", "Add task"]) {
      assert.equal(await panel.getByRole("button", { name, exact: true }).count(), 0, name);
    }
    assert.equal(readFileSync(boardFile(), "utf8"), broken, "the file is left as it was");

    const repaired = JSON.stringify({ version: 1, columns: [{ id: "c1", title: "Half written", tasks: [] }] });
    writeFileSync(boardFile(), repaired);
    await panel.getByRole("button", { name: "Reload", exact: true }).click();
    await waitFor(async () => (await panel.getByText("Local save", { exact: true }).count()) === 1, { what: "the reload" });
    assert.deepEqual(await shownBoard(panel), fileBoard(repaired));
    assert.equal(await panel.getByRole("button", { name: "New column", exact: true }).count(), 1, "editable again");
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
  }
});
