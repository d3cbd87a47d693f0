import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import type { GitBranchInfo, GitFileStatus, GitRepository, GitStatusResult } from "@/ipc/git";
import { GitWorkspace } from "./GitView";

// No delete is confirmed unless a test says so.
const refuse = async () => false;

const file = (xy: string, path: string): GitFileStatus => ({
  path,
  originalPath: null,
  indexStatus: xy[0],
  worktreeStatus: xy[1],
});

const repo = (relativePath: string, path: string): GitRepository => ({ name: relativePath, path, relativePath });

// A small in-memory repository per path, answering the Git commands like the back end would.
function serveRepositories(backend: FakeBackend, repositories: GitRepository[], world: Record<string, { files: GitFileStatus[]; branches: GitBranchInfo[] }>) {
  const status = (workdir: string): GitStatusResult => ({
    isRepository: true,
    branch: world[workdir].branches.find((branch) => branch.current)?.name ?? "main",
    upstream: null,
    ahead: 0,
    behind: 0,
    files: world[workdir].files,
  });
  backend.handle("git_find_repositories", () => repositories);
  backend.handle("git_status", ({ workdir }) => status(workdir as string));
  backend.handle("git_list_branches", ({ workdir }) => world[workdir as string].branches);
  backend.handle("git_diff", ({ path }) => `diff --git a/${path} b/${path}\n@@ -1 +1 @@\n-old\n+new`);
  backend.handle("git_stage", ({ workdir, path }) => {
    const files = world[workdir as string].files;
    world[workdir as string].files = files.map((f) => (f.path === path ? file("A ", f.path) : f));
    return null;
  });
  backend.handle("git_commit", ({ workdir }) => {
    world[workdir as string].files = [];
    return "[main 1234567] done";
  });
  backend.handle("git_delete_branch", ({ workdir, branch }) => {
    world[workdir as string].branches = world[workdir as string].branches.filter((b) => b.name !== branch);
    return null;
  });
}

const count = (backend: FakeBackend, command: string) => backend.calls.filter((call) => call.command === command).length;

async function settle() {
  for (let i = 0; i < 5; i++) await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

let backend: FakeBackend;
beforeEach(() => {
  backend = installFakeBackend();
});
afterEach(() => backend.uninstall());

const oneRepository = () =>
  serveRepositories(backend, [repo(".", "/w")], {
    "/w": {
      files: [file("??", "new.txt"), file("M ", "kept.txt")],
      branches: [
        { name: "feature", current: false },
        { name: "main", current: true },
        { name: "old", current: false },
      ],
    },
  });

test("a space without a folder shows the hint and calls nothing", () => {
  render(<GitWorkspace confirm={refuse} />);
  expect(screen.getByText("No project folder selected")).toBeInTheDocument();
  expect(backend.calls).toEqual([]);
});

test("a folder without repositories says so after the discovery", async () => {
  backend.handle("git_find_repositories", () => []);
  render(<GitWorkspace confirm={refuse} workdir="/empty" />);
  expect(await screen.findByText("No Git repositories found")).toBeInTheDocument();
  expect(backend.calls).toEqual([{ command: "git_find_repositories", args: { workdir: "/empty" } }]);
});

test("staging a file moves it to the staged section and commits send the message as typed", async () => {
  oneRepository();
  const user = userEvent.setup();
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  const changes = await screen.findByRole("region", { name: "Changes" });
  expect(await within(changes).findByText("untracked")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Commit 1 file" })).toBeDisabled();

  await user.click(within(changes).getByRole("button", { name: "Stage new.txt" }));
  const staged = screen.getByRole("region", { name: "Staged changes" });
  await within(staged).findByText("new.txt");
  expect(backend.calls).toContainEqual({ command: "git_stage", args: { workdir: "/w", path: "new.txt" } });

  const box = screen.getByPlaceholderText("Commit message");
  await user.type(box, "   ");
  expect(screen.getByRole("button", { name: "Commit 2 files" })).toBeDisabled();
  await user.type(box, "fix it ");
  await user.click(screen.getByRole("button", { name: "Commit 2 files" }));
  expect(await screen.findByText("Working tree clean.")).toBeInTheDocument();
  expect(backend.calls).toContainEqual({ command: "git_commit", args: { workdir: "/w", message: "   fix it " } });
  expect(box).toHaveValue("");
  expect(screen.getByRole("button", { name: "Commit staged changes" })).toBeDisabled();
});

test("deleting a branch asks through the confirm function first", async () => {
  oneRepository();
  const user = userEvent.setup();
  const answers = [false, true];
  const confirm = vi.fn(async () => answers.shift()!);
  render(<GitWorkspace workdir="/w" confirm={confirm} />);
  const chooser = await screen.findByRole("combobox", { name: "Branch to delete" });
  expect(within(chooser).getAllByRole("option").map((option) => option.textContent)).toEqual(["delete: feature", "delete: old"]);

  const trash = screen.getByRole("button", { name: "Delete a non-current local branch" });
  await user.click(trash);
  await settle();
  expect(count(backend, "git_delete_branch")).toBe(0);

  await user.click(trash);
  await waitFor(() => expect(within(chooser).getAllByRole("option")).toHaveLength(1));
  expect(confirm).toHaveBeenCalledWith({
    title: "Delete branch",
    description: 'Delete local branch "feature"?',
    confirmLabel: "Delete",
    destructive: true,
  });
  expect(backend.calls).toContainEqual({ command: "git_delete_branch", args: { workdir: "/w", branch: "feature" } });
  expect(chooser).toHaveValue("old");
});

test("a status that arrives after another repository was chosen is dropped", async () => {
  serveRepositories(backend, [repo(".", "/w"), repo("sub", "/w/sub")], {
    "/w": { files: [file(" M", "root-file.txt")], branches: [{ name: "main", current: true }] },
    "/w/sub": { files: [file(" M", "sub-file.txt")], branches: [{ name: "trunk", current: true }] },
  });
  let releaseRoot: () => void = () => {};
  const rootAnswer = new Promise<void>((resolve) => (releaseRoot = resolve));
  backend.handle("git_status", async ({ workdir }) => {
    if (workdir === "/w") await rootAnswer;
    const files = workdir === "/w" ? [file(" M", "root-file.txt")] : [file(" M", "sub-file.txt")];
    return { isRepository: true, branch: workdir === "/w" ? "main" : "trunk", upstream: null, ahead: 0, behind: 0, files };
  });
  const user = userEvent.setup();
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  const chooser = await screen.findByRole("combobox", { name: "Repository" });
  await user.selectOptions(chooser, "/w/sub");
  expect(await screen.findByText("sub-file.txt")).toBeInTheDocument();

  releaseRoot();
  await settle();
  expect(screen.queryByText("root-file.txt")).not.toBeInTheDocument();
  expect(screen.getByText("sub-file.txt")).toBeInTheDocument();
  expect(screen.getByRole("combobox", { name: "Branch" })).toHaveValue("trunk");
});

test("selecting a file shows its diff and reloads the status once, not in a loop", async () => {
  oneRepository();
  const user = userEvent.setup();
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  await screen.findByText("new.txt");
  await settle();
  expect(count(backend, "git_status")).toBe(1);

  await user.click(screen.getByText("kept.txt"));
  expect(await screen.findByText("staged diff")).toBeInTheDocument();
  expect(screen.getByText("+new")).toBeInTheDocument();
  await settle();
  expect(count(backend, "git_status")).toBe(2);
  expect(screen.getByText("+new")).toBeInTheDocument();
});

test("an untracked file without a diff shows the fallback text", async () => {
  oneRepository();
  backend.handle("git_diff", () => "");
  const user = userEvent.setup();
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  await user.click(await screen.findByText("new.txt"));
  expect(await screen.findByText("No diff available for this file.")).toBeInTheDocument();
  expect(screen.getByText("working diff")).toBeInTheDocument();
});

test("agents' git changes reload the status; other areas and a disabled view do not", async () => {
  oneRepository();
  const { rerender } = render(<GitWorkspace confirm={refuse} workdir="/w" />);
  await screen.findByText("new.txt");
  await settle();
  const before = count(backend, "git_status");

  act(() => backend.emit("ai-control-state-changed", { area: "kanban", spaceId: "s" }));
  await settle();
  expect(count(backend, "git_status")).toBe(before);
  act(() => backend.emit("ai-control-state-changed", { area: "git", spaceId: "elsewhere" }));
  await waitFor(() => expect(count(backend, "git_status")).toBe(before + 1));

  rerender(<GitWorkspace confirm={refuse} workdir="/w" enabled={false} />);
  await settle();
  act(() => backend.emit("ai-control-state-changed", { area: "git" }));
  await settle();
  expect(count(backend, "git_status")).toBe(before + 1);
});

test("a refused pull shows git's message and keeps the status", async () => {
  oneRepository();
  backend.handle("git_pull", () => {
    throw "fatal: Not possible to fast-forward, aborting.";
  });
  const user = userEvent.setup();
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  await screen.findByText("new.txt");
  await user.click(screen.getByRole("button", { name: "Pull" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("fatal: Not possible to fast-forward, aborting.");
  expect(screen.getByText("new.txt")).toBeInTheDocument();
});

test("branches: the current one calls nothing, another switches, a new one is created trimmed on Enter", async () => {
  oneRepository();
  backend.handle("git_switch_branch", () => null);
  backend.handle("git_create_branch", () => null);
  const user = userEvent.setup();
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  const chooser = await screen.findByRole("combobox", { name: "Branch" });
  await waitFor(() => expect(chooser).toHaveValue("main"));

  await user.selectOptions(chooser, "main");
  await user.selectOptions(chooser, "feature");
  await waitFor(() => expect(count(backend, "git_switch_branch")).toBe(1));
  expect(backend.calls).toContainEqual({ command: "git_switch_branch", args: { workdir: "/w", branch: "feature" } });

  await user.click(screen.getByRole("button", { name: "Branch" }));
  const field = screen.getByPlaceholderText("new-branch");
  expect(field).toHaveFocus();
  expect(screen.getByRole("button", { name: "Create" })).toBeDisabled();
  await user.type(field, "  topic  {Enter}");
  await waitFor(() => expect(screen.queryByPlaceholderText("new-branch")).not.toBeInTheDocument());
  expect(backend.calls).toContainEqual({ command: "git_create_branch", args: { workdir: "/w", branch: "topic" } });
});

test("one repository without commits shows its folder and the unborn branch", async () => {
  backend.handle("git_find_repositories", () => [repo(".", "/w")]);
  backend.handle("git_list_branches", () => []);
  backend.handle("git_status", () => ({ isRepository: true, branch: "main", upstream: null, ahead: 0, behind: 0, files: [] }));
  render(<GitWorkspace confirm={refuse} workdir="/w" />);
  expect(await screen.findByText(". / main")).toBeInTheDocument();
  expect(screen.queryByRole("combobox", { name: "Branch to delete" })).not.toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Delete a non-current local branch" })).toBeDisabled();
});
