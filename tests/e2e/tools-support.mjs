// Helpers of the tool tests: a space seeded into the store before start, a clean git, file waits.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { dataDirOf, makeHome, removeHome, waitFor } from "./harness.mjs";
import { seedStore } from "./workflows.mjs";

/** Writes the spaces list and the active space into the store of `home`, as the page stores them. */
export function seedSpace(home, { id, name = "Tools", workdir }) {
  seedStore(dataDirOf(home), {
    "brambleyard-spaces": [{ id, name, hue: 140, pinned: false, workdir }],
    "brambleyard-active-space": id,
  });
}

/** Git with no system or user config but a fixed author: for the back end and for the test. */
export function gitEnvironment(home) {
  return {
    HOME: home,
    GIT_CONFIG_NOSYSTEM: "1",
    GIT_CONFIG_GLOBAL: join(home, ".gitconfig-e2e"),
    GIT_AUTHOR_NAME: "E2E Author",
    GIT_AUTHOR_EMAIL: "author@example.invalid",
    GIT_COMMITTER_NAME: "E2E Author",
    GIT_COMMITTER_EMAIL: "author@example.invalid",
  };
}

/** Runs git in `cwd` with `env` (see gitEnvironment) and returns its trimmed output. */
export function git(cwd, env, ...args) {
  return execFileSync("git", ["-C", cwd, ...args], {
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", ...env },
    encoding: "utf8",
    stdio: ["ignore", "pipe", "pipe"],
  }).trim();
}

/** A fresh home whose folder "project" (`work`) is a new, empty repository on `branch`; `env` is
 * its git environment (see gitEnvironment). */
export function makeGitProject(branch) {
  const home = makeHome();
  const env = gitEnvironment(home);
  const work = join(home, "project");
  git(home, env, "init", "-q", "-b", branch, work);
  return { home, env, work };
}

/** The end of a test file: its app stopped, if it started, and its home removed. */
export async function closeApp(app, home) {
  await app?.stop();
  if (home) removeHome(home);
}

/** The file's text once it equals `expected`; the last text seen in the failure otherwise. */
export function fileBecomes(path, expected, options = {}) {
  return waitFor(() => readFileSync(path, "utf8") === expected, { what: `${path} holding the expected text`, ...options });
}

/** Opens the tool panel's tab `label` (the panel may start closed) and returns its tabpanel. */
export async function openTool(page, label) {
  const tab = page.getByRole("tab", { name: label, exact: true });
  const show = page.getByRole("button", { name: "Show panel" });
  // The page may still be starting: wait for either the open panel's tab or the button.
  await tab.or(show).first().waitFor();
  if (!(await tab.isVisible())) await show.click();
  await tab.click();
  return page.getByRole("tabpanel", { name: label, exact: true });
}

/** Adds a column through the Kanban view. */
export async function addColumn(panel, title) {
  await panel.getByRole("button", { name: "New column", exact: true }).click();
  await panel.getByPlaceholder("For example: In progress").fill(title);
  await panel.getByRole("button", { name: "Create", exact: true }).click();
}

/** Adds a task to a column through the Kanban view and waits until it is shown. */
export async function addTask(panel, column, { title, description = "", priority }) {
  const section = panel.getByRole("region", { name: column, exact: true });
  await section.getByRole("button", { name: "Add task", exact: true }).click();
  await section.getByPlaceholder("Task title").fill(title);
  if (description) await section.getByPlaceholder("Description").fill(description);
  if (priority) await section.getByRole("combobox", { name: "Priority" }).selectOption(priority);
  await section.getByRole("button", { name: "Add", exact: true }).click();
  await waitFor(async () => (await section.getByText(title, { exact: true }).count()) === 1, { what: `task ${title} shown` });
}
