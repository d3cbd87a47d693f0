// The Git tool on a real repository with a local bare remote, driven through the page.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { openApp, waitFor } from "./harness.mjs";
import { closeApp, git, makeGitProject, openTool, seedSpace } from "./tools-support.mjs";

let home;
let env;
let work;
let remote;
let app;
let panel;

before(async () => {
  ({ home, env, work } = makeGitProject("main"));
  remote = join(home, "remote.git");
  git(home, env, "init", "-q", "--bare", "-b", "main", remote);
  writeFileSync(join(work, "README.md"), "# Project\n");
  git(work, env, "add", "README.md");
  git(work, env, "commit", "-q", "-m", "Initial");
  git(work, env, "remote", "add", "origin", remote);
  git(work, env, "push", "-q", "-u", "origin", "main");
  // Two changes to commit and one to leave behind.
  writeFileSync(join(work, "README.md"), "# Project\n\nNow with notes.\n");
  mkdirSync(join(work, "src"));
  writeFileSync(join(work, "src", "new file.txt"), "added\n");
  writeFileSync(join(work, "scratch.txt"), "not for the commit\n");
  seedSpace(home, { id: "space-git", workdir: work });
  app = await openApp({ home, env });
  panel = await openTool(app.page, "Git");
});

after(() => closeApp(app, home));

const section = (title) => panel.getByRole("region", { name: title, exact: true });
// A row reads letter, path and word, as "M README.md modified".
const rowsOf = async (title) =>
  (await section(title).locator("li").allInnerTexts()).map((text) => text.split("\n").map((line) => line.trim()).filter(Boolean).join(" "));

async function sectionsBecome(staged, unstaged) {
  let seen;
  try {
    await waitFor(async () => {
      seen = JSON.stringify([await rowsOf("Staged changes"), await rowsOf("Changes")]);
      return seen === JSON.stringify([staged, unstaged]);
    });
  } catch {
    assert.deepEqual(JSON.parse(seen ?? "null"), [staged, unstaged], "the staged and unstaged rows");
  }
}

test("stage two files, commit, branch, push, and the bare remote holds the commit", async () => {
  await sectionsBecome([], ["M README.md modified", "? scratch.txt untracked", "? src/new file.txt untracked"]);
  assert.equal(await panel.getByRole("combobox", { name: "Branch", exact: true }).inputValue(), "main");

  await panel.getByRole("button", { name: "Stage README.md", exact: true }).click();
  await sectionsBecome(["M README.md modified"], ["? scratch.txt untracked", "? src/new file.txt untracked"]);
  await panel.getByRole("button", { name: "Stage src/new file.txt", exact: true }).click();
  await sectionsBecome(["M README.md modified", "A src/new file.txt added"], ["? scratch.txt untracked"]);
  assert.equal(git(work, env, "diff", "--cached", "--name-only"), "README.md\nsrc/new file.txt");

  await panel.getByPlaceholder("Commit message").fill("  Add notes and a new file\n");
  await panel.getByRole("button", { name: "Commit 2 files", exact: true }).click();
  await sectionsBecome([], ["? scratch.txt untracked"]);
  assert.equal(git(work, env, "log", "-1", "--format=%s%n%an"), "Add notes and a new file\nE2E Author");
  assert.equal(await panel.getByPlaceholder("Commit message").inputValue(), "", "the message field is emptied");

  // Creating a branch switches to it.
  await panel.getByRole("button", { name: "Branch", exact: true }).click();
  await panel.getByPlaceholder("new-branch").fill("feature/notes");
  await panel.getByRole("button", { name: "Create", exact: true }).click();
  const branch = panel.getByRole("combobox", { name: "Branch", exact: true });
  await waitFor(async () => (await branch.inputValue()) === "feature/notes", { what: "the new branch shown" });
  assert.equal(git(work, env, "branch", "--show-current"), "feature/notes");

  // Without an upstream git refuses the plain push, and its message is shown.
  await panel.getByRole("button", { name: "Push", exact: true }).click();
  const alert = panel.getByRole("alert");
  await waitFor(async () => /has no upstream branch/.test(await alert.innerText()), { what: "git's push refusal shown" });
  // The bar shows one line; the whole message, with git's remedy, is its tooltip.
  assert.match(await alert.locator("[title]").getAttribute("title"), /git push --set-upstream origin feature\/notes/);
  assert.equal(git(remote, env, "branch", "--list"), "* main");

  // The user's own setting makes the next push create the remote branch.
  git(work, env, "config", "push.autoSetupRemote", "true");
  await panel.getByRole("button", { name: "Push", exact: true }).click();
  await waitFor(() => git(remote, env, "branch", "--list", "--format=%(refname:short)") === "feature/notes\nmain", {
    what: "the branch on the remote",
  });
  await waitFor(async () => (await alert.count()) === 0, { what: "the error cleared by the push" });
  assert.equal(git(remote, env, "log", "--format=%s", "feature/notes"), "Add notes and a new file\nInitial");
  assert.equal(git(remote, env, "log", "--format=%s", "main"), "Initial");
  assert.equal(
    git(remote, env, "show", "--name-only", "--format=", "feature/notes"),
    "README.md\nsrc/new file.txt",
    "exactly the two staged files were committed",
  );
  await waitFor(async () => (await panel.getByText("origin/feature/notes", { exact: true }).count()) === 1, {
    what: "the upstream shown",
  });

  // Switching back through the branch list.
  await branch.selectOption("main");
  await waitFor(() => git(work, env, "branch", "--show-current") === "main", { what: "main checked out" });
  await waitFor(async () => (await branch.inputValue()) === "main", { what: "main shown" });
  await sectionsBecome([], ["? scratch.txt untracked"]);
  assert.deepEqual(app.errors, []);
});

test("a commit made outside the view shows once an agent's git change is announced", async () => {
  git(work, env, "add", "scratch.txt");
  git(work, env, "commit", "-q", "-m", "Agent commit");
  assert.deepEqual(await rowsOf("Changes"), ["? scratch.txt untracked"], "the view does not poll");
  await app.page.evaluate(() =>
    window.__brambleyardTest.invoke("test_bridge_emit", { event: "ai-control-state-changed", payload: { area: "git" } }),
  );
  await waitFor(async () => (await panel.getByText("Working tree clean.", { exact: true }).count()) === 1, {
    what: "the clean tree after the announced change",
  });
  await sectionsBecome([], []);
  // The local main is now two commits ahead of its upstream.
  await waitFor(async () => /origin\/main\s*2/.test(await panel.getByText("origin/main").locator("..").innerText()), {
    what: "ahead count 2",
  });
});
