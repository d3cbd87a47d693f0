// What the Git view derives from a status: its two file lists, row letters and words, and the
// choices that survive a reload.
import type { GitBranchInfo, GitFileStatus, GitStatusResult } from "@/ipc/git";

export type Section = "staged" | "unstaged";

export interface Selection {
  path: string;
  staged: boolean;
}

export function isStaged(file: GitFileStatus): boolean {
  return file.indexStatus !== " " && file.indexStatus !== "?";
}

export function isUnstaged(file: GitFileStatus): boolean {
  return file.worktreeStatus !== " " || file.indexStatus === "?";
}

export const stagedFiles = (status: GitStatusResult | null) => (status?.files ?? []).filter(isStaged);
export const unstagedFiles = (status: GitStatusResult | null) => (status?.files ?? []).filter(isUnstaged);

export function sectionLetter(file: GitFileStatus, section: Section): string {
  if (section === "staged") return file.indexStatus;
  return file.indexStatus === "?" ? "?" : file.worktreeStatus;
}

const WORDS: Record<string, string> = {
  A: "added",
  D: "deleted",
  M: "modified",
  R: "renamed",
  C: "copied",
  U: "conflict",
  "?": "untracked",
};

export const statusWord = (letter: string) => WORDS[letter] ?? "changed";

export function letterTone(letter: string): "amber" | "rose" | "green" {
  if (letter === "?") return "amber";
  if (letter === "D") return "rose";
  return "green";
}

export function commitButtonLabel(stagedCount: number): string {
  if (stagedCount === 0) return "Commit staged changes";
  return `Commit ${stagedCount} ${stagedCount === 1 ? "file" : "files"}`;
}

/** The previous choice while it is still a non-current branch, else the first one, else "". */
export function chooseBranchToDelete(branches: GitBranchInfo[], previous: string): string {
  const deletable = branches.filter((branch) => !branch.current).map((branch) => branch.name);
  if (deletable.includes(previous)) return previous;
  return deletable[0] ?? "";
}

/** The selection stays only while its file is still listed in the list it was picked from. */
export function selectionSurvives(status: GitStatusResult, selection: Selection): boolean {
  return status.files.some(
    (file) => file.path === selection.path && (selection.staged ? isStaged(file) : isUnstaged(file)),
  );
}

export const emptyDiffText = (staged: boolean) =>
  staged ? "No staged diff available." : "No diff available for this file.";
