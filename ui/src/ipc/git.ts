// Typed calls of the Git commands; the records keep their wire keys.
import { invoke } from "./index";

export interface GitFileStatus {
  path: string;
  originalPath: string | null;
  indexStatus: string;
  worktreeStatus: string;
}

export interface GitStatusResult {
  isRepository: boolean;
  branch: string | null;
  upstream: string | null;
  ahead: number;
  behind: number;
  files: GitFileStatus[];
}

export interface GitBranchInfo {
  name: string;
  current: boolean;
}

export interface GitRepository {
  name: string;
  path: string;
  relativePath: string;
}

export const gitFindRepositories = (workdir: string) =>
  invoke<GitRepository[]>("git_find_repositories", { workdir });
export const gitStatus = (workdir: string) => invoke<GitStatusResult>("git_status", { workdir });
export const gitListBranches = (workdir: string) => invoke<GitBranchInfo[]>("git_list_branches", { workdir });
export const gitDiff = (workdir: string, path: string, staged: boolean) =>
  invoke<string>("git_diff", { workdir, path, staged });
export const gitStage = (workdir: string, path: string) => invoke<null>("git_stage", { workdir, path });
export const gitUnstage = (workdir: string, path: string) => invoke<null>("git_unstage", { workdir, path });
export const gitCommit = (workdir: string, message: string) => invoke<string>("git_commit", { workdir, message });
export const gitCreateBranch = (workdir: string, branch: string) =>
  invoke<null>("git_create_branch", { workdir, branch });
export const gitSwitchBranch = (workdir: string, branch: string) =>
  invoke<null>("git_switch_branch", { workdir, branch });
export const gitDeleteBranch = (workdir: string, branch: string) =>
  invoke<null>("git_delete_branch", { workdir, branch });
export const gitPull = (workdir: string) => invoke<string>("git_pull", { workdir });
export const gitPush = (workdir: string) => invoke<string>("git_push", { workdir });
