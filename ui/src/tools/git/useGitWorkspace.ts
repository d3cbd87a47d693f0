// The Git view's state and calls: discovery, status loads, diffs, actions and the agents' change
// event. Each load remembers which repository (and file) it was for, and a result that arrives
// after the user moved on is dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import {
  gitCommit,
  gitCreateBranch,
  gitDeleteBranch,
  gitDiff,
  gitFindRepositories,
  gitListBranches,
  gitPull,
  gitPush,
  gitStage,
  gitStatus,
  gitSwitchBranch,
  gitUnstage,
  type GitBranchInfo,
  type GitRepository,
  type GitStatusResult,
} from "@/ipc/git";
import { errorText } from "@/kit/errorText";
import { useStateChanges } from "@/panes/useStateChanges";
import { chooseBranchToDelete, emptyDiffText, selectionSurvives, type Selection } from "./gitStatus";


export function useGitWorkspace(workdir: string | null | undefined, enabled: boolean) {
  const [repositories, setRepositories] = useState<GitRepository[]>([]);
  const [selectedRepository, setSelectedRepositoryState] = useState<string | null>(null);
  const [branches, setBranches] = useState<GitBranchInfo[]>([]);
  const [status, setStatus] = useState<GitStatusResult | null>(null);
  const [selection, setSelectionState] = useState<Selection | null>(null);
  const [diffText, setDiffText] = useState("");
  const [commitMessage, setCommitMessage] = useState("");
  const [loadingCount, setLoadingCount] = useState(0);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [reloadCounter, setReloadCounter] = useState(0);
  const [createOpen, setCreateOpen] = useState(false);
  const [newBranchName, setNewBranchName] = useState("");
  const [branchToDelete, setBranchToDelete] = useState("");

  // Mirrors read by calls still running, so they can tell whether their answer still matters.
  const repositoryRef = useRef<string | null>(null);
  const selectionRef = useRef<Selection | null>(null);
  const statusGeneration = useRef(0);
  const discoveryGeneration = useRef(0);

  const setSelectedRepository = useCallback((path: string | null) => {
    repositoryRef.current = path;
    setSelectedRepositoryState(path);
  }, []);
  const setSelection = useCallback((next: Selection | null) => {
    selectionRef.current = next;
    setSelectionState(next);
  }, []);
  const clearSelection = useCallback(() => {
    setSelection(null);
    setDiffText("");
  }, [setSelection]);
  const clearRepositoryView = useCallback(() => {
    setBranches([]);
    setBranchToDelete("");
    setStatus(null);
    clearSelection();
  }, [clearSelection]);

  const loadStatus = useCallback(
    async (repository: string) => {
      const generation = ++statusGeneration.current;
      const stillWanted = () => generation === statusGeneration.current && repositoryRef.current === repository;
      setLoadingCount((count) => count + 1);
      setError(null);
      try {
        const [nextStatus, nextBranches] = await Promise.all([gitStatus(repository), gitListBranches(repository)]);
        if (!stillWanted()) return;
        setStatus(nextStatus);
        setBranches(nextBranches);
        setBranchToDelete((previous) => chooseBranchToDelete(nextBranches, previous));
        const kept = selectionRef.current;
        if (kept && selectionSurvives(nextStatus, kept)) {
          const text = await gitDiff(repository, kept.path, kept.staged);
          if (stillWanted() && selectionRef.current === kept) setDiffText(text || emptyDiffText(kept.staged));
        } else {
          clearSelection();
        }
      } catch (failure) {
        if (stillWanted()) setError(errorText(failure));
      } finally {
        setLoadingCount((count) => count - 1);
      }
    },
    [clearSelection],
  );

  const reloadSelected = useCallback(async () => {
    if (repositoryRef.current) await loadStatus(repositoryRef.current);
  }, [loadStatus]);

  const discover = useCallback(
    async (folder: string, reset: boolean) => {
      const generation = ++discoveryGeneration.current;
      setLoadingCount((count) => count + 1);
      setError(null);
      if (reset) {
        setRepositories([]);
        setSelectedRepository(null);
        clearRepositoryView();
      }
      try {
        const found = await gitFindRepositories(folder);
        if (generation !== discoveryGeneration.current) return;
        setRepositories(found);
        const kept = found.some((repository) => repository.path === repositoryRef.current)
          ? repositoryRef.current
          : (found[0]?.path ?? null);
        setSelectedRepository(kept);
        if (!kept) clearRepositoryView();
        setReloadCounter((counter) => counter + 1);
      } catch (failure) {
        if (generation === discoveryGeneration.current) setError(errorText(failure));
      } finally {
        setLoadingCount((count) => count - 1);
      }
    },
    [clearRepositoryView, setSelectedRepository],
  );

  useEffect(() => {
    if (enabled && workdir) void discover(workdir, true);
  }, [enabled, workdir, discover]);

  // Keyed by value: a selection that is equal but a new object must not start another load.
  const selectionKey = selection ? `${selection.staged ? "staged" : "unstaged"}\u0000${selection.path}` : "";
  useEffect(() => {
    if (enabled && selectedRepository) void loadStatus(selectedRepository);
    // `enabled` is read, not watched: enabling starts a discovery, which reloads through the counter.
  }, [selectedRepository, reloadCounter, selectionKey, loadStatus]);

  useStateChanges((change) => {
    if (enabled && change.area === "git") void reloadSelected();
  });

  const selectFile = useCallback(
    async (path: string, staged: boolean) => {
      const repository = repositoryRef.current;
      if (!repository) return;
      const next = { path, staged };
      setSelection(next);
      setError(null);
      const current = () => selectionRef.current === next && repositoryRef.current === repository;
      try {
        const text = await gitDiff(repository, path, staged);
        if (current()) setDiffText(text || emptyDiffText(staged));
      } catch (failure) {
        if (current()) setError(errorText(failure));
      }
    },
    [setSelection],
  );

  const runAction = useCallback(async (work: (repository: string) => Promise<void>) => {
    const repository = repositoryRef.current;
    if (!repository) return;
    setBusy(true);
    setError(null);
    try {
      await work(repository);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }, []);

  const stage = (path: string) =>
    runAction(async (repository) => {
      await gitStage(repository, path);
      await reloadSelected();
      clearSelection();
    });

  const unstage = (path: string) =>
    runAction(async (repository) => {
      await gitUnstage(repository, path);
      await reloadSelected();
      clearSelection();
    });

  const commit = () => {
    if (!commitMessage.trim()) return Promise.resolve();
    return runAction(async (repository) => {
      await gitCommit(repository, commitMessage);
      setCommitMessage("");
      clearSelection();
      await reloadSelected();
    });
  };

  const switchBranch = (name: string) => {
    if (name === status?.branch) return Promise.resolve();
    return runAction(async (repository) => {
      await gitSwitchBranch(repository, name);
      clearSelection();
      await reloadSelected();
    });
  };

  const createBranch = () => {
    const name = newBranchName.trim();
    if (!name) return Promise.resolve();
    return runAction(async (repository) => {
      await gitCreateBranch(repository, name);
      setNewBranchName("");
      setCreateOpen(false);
      clearSelection();
      await reloadSelected();
    });
  };

  /** Deletes `branchToDelete`; the caller has already asked the user. */
  const deleteBranch = (name: string) =>
    runAction(async (repository) => {
      await gitDeleteBranch(repository, name);
      await reloadSelected();
    });

  const pull = () =>
    runAction(async (repository) => {
      await gitPull(repository);
      await reloadSelected();
    });

  const push = () =>
    runAction(async (repository) => {
      await gitPush(repository);
      await reloadSelected();
    });

  const chooseRepository = (path: string) => {
    setSelectedRepository(path);
    clearRepositoryView();
    setCommitMessage("");
  };

  const refresh = () => (workdir ? discover(workdir, false) : Promise.resolve());

  return {
    repositories,
    selectedRepository,
    branches,
    status,
    selection,
    diffText,
    commitMessage,
    setCommitMessage,
    loading: loadingCount > 0,
    busy,
    error,
    createOpen,
    setCreateOpen,
    newBranchName,
    setNewBranchName,
    branchToDelete,
    setBranchToDelete,
    selectFile,
    stage,
    unstage,
    commit,
    switchBranch,
    createBranch,
    deleteBranch,
    pull,
    push,
    chooseRepository,
    refresh,
  };
}

export type GitWorkspaceModel = ReturnType<typeof useGitWorkspace>;
