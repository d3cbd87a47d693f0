// The Git tool of a space: repositories in the space's folder, branch and upstream, staged and
// unstaged files, one file's diff, and the actions on them.
import { clsx } from "clsx";
import {
  ArrowDown,
  ArrowUp,
  CircleAlert,
  Download,
  FileDiff,
  GitBranch,
  GitCommitHorizontal,
  Plus,
  RefreshCw,
  Trash2,
  Upload,
  X,
} from "lucide-react";
import { useEffect, useRef } from "react";
import type { Confirm } from "@/app/ConfirmProvider";
import { GitDiffView } from "./GitDiffView";
import { GitFileSection } from "./GitFileSection";
import { commitButtonLabel, stagedFiles, unstagedFiles } from "./gitStatus";
import { useGitWorkspace, type GitWorkspaceModel } from "./useGitWorkspace";

export interface GitWorkspaceProps {
  workdir?: string | null;
  enabled?: boolean;
  /** The app's confirm dialog, asked before a branch is deleted. */
  confirm: Confirm;
}

const BUTTON =
  "brand-glow-focus inline-flex shrink-0 items-center gap-1.5 rounded-md border border-neutral-700 px-2 py-1 text-xs text-neutral-200 hover:bg-neutral-800 disabled:pointer-events-none disabled:opacity-40";
const SELECT =
  "brand-glow-focus shrink-0 rounded-md border border-neutral-700 bg-neutral-900 px-2 py-1 text-xs text-neutral-200 disabled:opacity-40";

function EmptyCard({ title, text }: { title: string; text: string }) {
  return (
    <div className="flex h-full items-center justify-center p-6">
      <div className="brand-glow-surface flex max-w-sm flex-col items-center gap-2 rounded-xl border border-neutral-800 p-6 text-center">
        <GitBranch className="text-neutral-400" size={24} />
        <p className="text-sm font-medium text-neutral-200">{title}</p>
        <p className="text-xs text-neutral-500">{text}</p>
      </div>
    </div>
  );
}

export function GitWorkspace({ workdir, enabled = true, confirm }: GitWorkspaceProps) {
  const git = useGitWorkspace(workdir, enabled);

  if (!workdir) {
    return <EmptyCard title="No project folder selected" text="Assign a working directory to this workspace to use Git." />;
  }
  if (!git.loading && git.repositories.length === 0) {
    return <EmptyCard title="No Git repositories found" text="Checked the workspace folder and its direct subfolders." />;
  }

  const staged = stagedFiles(git.status);
  const unstaged = unstagedFiles(git.status);
  return (
    <div className="@container flex h-full min-h-0 flex-col bg-neutral-950 text-neutral-200">
      <GitHeader git={git} confirm={confirm} />
      {git.error && (
        <div role="alert" className="flex items-center gap-2 border-b border-rose-900/50 bg-rose-950/40 px-3 py-1.5 text-xs text-rose-300">
          <CircleAlert size={14} className="shrink-0" />
          {/* Cut to one line; git's whole message, often with its remedy, is the tooltip. */}
          <span className="truncate" title={git.error}>
            {git.error}
          </span>
        </div>
      )}
      <div className="flex min-h-0 flex-1 flex-col @3xl:flex-row">
        <div className="flex max-h-[45%] min-h-0 flex-col border-b border-neutral-800 @3xl:max-h-none @3xl:w-80 @3xl:border-b-0 @3xl:border-r">
          <div className="min-h-0 flex-1 overflow-y-auto py-2">
            <GitFileSection
              title="Staged changes"
              section="staged"
              files={staged}
              selection={git.selection}
              busy={git.busy}
              onSelectFile={git.selectFile}
              onAction={git.unstage}
            />
            <GitFileSection
              title="Changes"
              section="unstaged"
              files={unstaged}
              selection={git.selection}
              busy={git.busy}
              onSelectFile={git.selectFile}
              onAction={git.stage}
            />
            {git.status && git.status.files.length === 0 && (
              <p className="px-3 text-xs text-neutral-500">Working tree clean.</p>
            )}
          </div>
          <form
            className="border-t border-neutral-800 p-2"
            onSubmit={(event) => {
              event.preventDefault();
              void git.commit();
            }}
          >
            <div className="mb-1 flex items-center gap-1.5 text-[11px] font-semibold uppercase tracking-wide text-neutral-400">
              <GitCommitHorizontal size={14} />
              Commit
            </div>
            <textarea
              rows={3}
              placeholder="Commit message"
              value={git.commitMessage}
              onChange={(event) => git.setCommitMessage(event.target.value)}
              className="brand-glow-focus w-full resize-none rounded-md border border-neutral-700 bg-neutral-900 p-2 text-xs"
            />
            <button
              type="submit"
              className={clsx(BUTTON, "mt-1 w-full justify-center")}
              disabled={git.busy || staged.length === 0 || !git.commitMessage.trim()}
            >
              {commitButtonLabel(staged.length)}
            </button>
          </form>
        </div>
        <div className="min-h-0 min-w-0 flex-1 overflow-auto">
          {git.selection ? (
            <>
              <div className="sticky top-0 z-10 flex items-center gap-2 border-b border-neutral-800 bg-neutral-950 px-3 py-1.5 text-xs">
                <FileDiff size={14} className="shrink-0 text-neutral-400" />
                <span className="truncate">{git.selection.path}</span>
                <span className="rounded-full bg-neutral-800 px-2 text-[10px] uppercase tracking-wide text-neutral-400">
                  {git.selection.staged ? "staged diff" : "working diff"}
                </span>
              </div>
              <GitDiffView diff={git.diffText} />
            </>
          ) : (
            <p className="p-4 text-xs text-neutral-500">Select a changed file to inspect its diff.</p>
          )}
        </div>
      </div>
    </div>
  );
}

function GitHeader({ git, confirm }: { git: GitWorkspaceModel; confirm: Confirm }) {
  const { status, branches, repositories } = git;
  const noRepository = !git.selectedRepository;
  const deletable = branches.filter((branch) => !branch.current);
  const branchKnown = branches.some((branch) => branch.name === status?.branch);

  const requestDelete = async () => {
    const name = git.branchToDelete;
    if (!name) return;
    const accepted = await confirm({
      title: "Delete branch",
      description: `Delete local branch "${name}"?`,
      confirmLabel: "Delete",
      destructive: true,
    });
    if (accepted) await git.deleteBranch(name);
  };

  return (
    <div className="border-b border-neutral-800">
      <div className="flex items-center gap-2 overflow-x-auto px-3 py-2">
        {repositories.length > 1 && (
          <select
            aria-label="Repository"
            className={SELECT}
            value={git.selectedRepository ?? ""}
            onChange={(event) => git.chooseRepository(event.target.value)}
          >
            {repositories.map((repository) => (
              <option key={repository.path} value={repository.path}>
                {repository.relativePath}
              </option>
            ))}
          </select>
        )}
        <span className="brand-glow-border flex size-6 shrink-0 items-center justify-center rounded-full border border-neutral-700">
          <GitBranch size={13} />
        </span>
        {branches.length > 0 ? (
          <select
            aria-label="Branch"
            className={SELECT}
            value={status?.branch ?? ""}
            disabled={git.busy}
            onChange={(event) => void git.switchBranch(event.target.value)}
          >
            {!branchKnown && (
              <option value={status?.branch ?? ""} disabled hidden>
                {status?.branch ?? ""}
              </option>
            )}
            {branches.map((branch) => (
              <option key={branch.name} value={branch.name}>
                {branch.name}
              </option>
            ))}
          </select>
        ) : (
          <span className="shrink-0 text-xs text-neutral-300">
            {repositories.length === 1 ? `${repositories[0].relativePath} / ` : ""}
            {status?.branch ?? "Loading repository..."}
          </span>
        )}
        <CreateBranch git={git} disabled={git.busy || noRepository} />
        {deletable.length > 0 && (
          <select
            aria-label="Branch to delete"
            className={SELECT}
            value={git.branchToDelete}
            disabled={git.busy}
            onChange={(event) => git.setBranchToDelete(event.target.value)}
          >
            {deletable.map((branch) => (
              <option key={branch.name} value={branch.name}>
                {`delete: ${branch.name}`}
              </option>
            ))}
          </select>
        )}
        <button
          type="button"
          className={BUTTON}
          title="Delete a non-current local branch"
          aria-label="Delete a non-current local branch"
          disabled={git.busy || !git.branchToDelete}
          onClick={() => void requestDelete()}
        >
          <Trash2 size={13} />
        </button>
        {status?.upstream && (
          <span className="brand-glow-pill hidden shrink-0 items-center gap-1 rounded-full border border-neutral-700 px-2 py-0.5 text-[11px] text-neutral-300 sm:flex">
            {status.upstream}
            {status.ahead > 0 && (
              <span className="flex items-center text-sky-400">
                <ArrowUp size={11} />
                {status.ahead}
              </span>
            )}
            {status.behind > 0 && (
              <span className="flex items-center text-amber-400">
                <ArrowDown size={11} />
                {status.behind}
              </span>
            )}
          </span>
        )}
        <button type="button" className={BUTTON} title="Pull fast-forward updates" disabled={git.busy || noRepository} onClick={() => void git.pull()}>
          <Download size={13} />
          Pull
        </button>
        <button type="button" className={BUTTON} title="Push current branch" disabled={git.busy || noRepository} onClick={() => void git.push()}>
          <Upload size={13} />
          Push
        </button>
        <button
          type="button"
          className={clsx(BUTTON, "ml-auto")}
          disabled={git.loading || git.busy}
          onClick={() => void git.refresh()}
        >
          <RefreshCw size={13} className={clsx(git.loading && "animate-spin")} />
          Refresh
        </button>
      </div>
    </div>
  );
}

function CreateBranch({ git, disabled }: { git: GitWorkspaceModel; disabled: boolean }) {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (git.createOpen) field.current?.focus();
  }, [git.createOpen]);

  if (!git.createOpen) {
    return (
      <button type="button" className={BUTTON} title="Create branch" disabled={disabled} onClick={() => git.setCreateOpen(true)}>
        <Plus size={13} />
        Branch
      </button>
    );
  }
  return (
    <form
      className="flex shrink-0 items-center gap-1"
      onSubmit={(event) => {
        event.preventDefault();
        void git.createBranch();
      }}
    >
      <input
        ref={field}
        placeholder="new-branch"
        value={git.newBranchName}
        onChange={(event) => git.setNewBranchName(event.target.value)}
        className="brand-glow-focus w-32 rounded-md border border-neutral-700 bg-neutral-900 px-2 py-1 text-xs"
      />
      <button type="submit" className={BUTTON} disabled={git.busy || !git.newBranchName.trim()}>
        Create
      </button>
      <button
        type="button"
        className={BUTTON}
        aria-label="Cancel new branch"
        onClick={() => {
          git.setCreateOpen(false);
          git.setNewBranchName("");
        }}
      >
        <X size={13} />
      </button>
    </form>
  );
}
