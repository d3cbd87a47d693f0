import type { GitFileStatus, GitStatusResult } from "@/ipc/git";
import {
  chooseBranchToDelete,
  commitButtonLabel,
  letterTone,
  sectionLetter,
  selectionSurvives,
  stagedFiles,
  statusWord,
  unstagedFiles,
} from "./gitStatus";

const file = (xy: string, path = "f"): GitFileStatus => ({
  path,
  originalPath: null,
  indexStatus: xy[0],
  worktreeStatus: xy[1],
});

const status = (...files: GitFileStatus[]): GitStatusResult => ({
  isRepository: true,
  branch: "main",
  upstream: null,
  ahead: 0,
  behind: 0,
  files,
});

// Which sections list a file, and the letter and word each row shows.
const sectionCases: { xy: string; staged: string | null; unstaged: string | null }[] = [
  { xy: "M ", staged: "M modified", unstaged: null },
  { xy: " M", staged: null, unstaged: "M modified" },
  { xy: "MM", staged: "M modified", unstaged: "M modified" },
  { xy: "A ", staged: "A added", unstaged: null },
  { xy: "AM", staged: "A added", unstaged: "M modified" },
  { xy: " D", staged: null, unstaged: "D deleted" },
  { xy: "D ", staged: "D deleted", unstaged: null },
  { xy: "R ", staged: "R renamed", unstaged: null },
  { xy: "C ", staged: "C copied", unstaged: null },
  { xy: "UU", staged: "U conflict", unstaged: "U conflict" },
  { xy: "??", staged: null, unstaged: "? untracked" },
  { xy: "T ", staged: "T changed", unstaged: null },
];

test.each(sectionCases)("status '$xy' goes to staged $staged, unstaged $unstaged", ({ xy, staged, unstaged }) => {
  const s = status(file(xy));
  const shown = (files: GitFileStatus[], section: "staged" | "unstaged") =>
    files.length === 0 ? null : `${sectionLetter(files[0], section)} ${statusWord(sectionLetter(files[0], section))}`;
  expect(shown(stagedFiles(s), "staged")).toBe(staged);
  expect(shown(unstagedFiles(s), "unstaged")).toBe(unstaged);
});

test.each([
  ["?", "amber"],
  ["D", "rose"],
  ["M", "green"],
  ["U", "green"],
])("letter %s is %s", (letter, tone) => {
  expect(letterTone(letter)).toBe(tone);
});

test.each([
  [0, "Commit staged changes"],
  [1, "Commit 1 file"],
  [2, "Commit 2 files"],
])("commit button with %i staged reads %s", (count, label) => {
  expect(commitButtonLabel(count)).toBe(label);
});

test.each([
  { name: "keeps a still deletable choice", previous: "b", expected: "b" },
  { name: "moves to the first non-current branch", previous: "gone", expected: "a" },
  { name: "never offers the current branch", previous: "main", expected: "a" },
])("branch to delete: $name", ({ previous, expected }) => {
  const branches = [
    { name: "a", current: false },
    { name: "b", current: false },
    { name: "main", current: true },
  ];
  expect(chooseBranchToDelete(branches, previous)).toBe(expected);
});

test("branch to delete is empty with only the current branch", () => {
  expect(chooseBranchToDelete([{ name: "main", current: true }], "main")).toBe("");
});

test.each([
  { name: "same path, same list", files: [file("M ", "x")], staged: true, survives: true },
  { name: "file left the staged list", files: [file(" M", "x")], staged: true, survives: false },
  { name: "untracked counts as unstaged", files: [file("??", "x")], staged: false, survives: true },
  { name: "file gone", files: [file("M ", "y")], staged: true, survives: false },
])("selection survives a reload: $name", ({ files, staged, survives }) => {
  expect(selectionSurvives(status(...files), { path: "x", staged })).toBe(survives);
});
