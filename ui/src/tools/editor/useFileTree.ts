// The side panel's folder tree: the root listing, and per folder its entries and whether it is
// open. Folders are read on first opening and again on refresh or when the window gains focus.
import { useCallback, useEffect, useRef, useState } from "react";
import { readDir, type FsEntry } from "@/ipc/files";
import { listenWindow } from "@/kit/events";

export interface FolderState {
  entries: FsEntry[] | null;
  loading: boolean;
  expanded: boolean;
}

async function listOrEmpty(path: string): Promise<FsEntry[]> {
  try {
    return await readDir(path);
  } catch {
    return [];
  }
}

export function useFileTree(workdir: string | undefined) {
  const [root, setRoot] = useState<FsEntry[]>([]);
  const [folders, setFolders] = useState<Record<string, FolderState>>({});
  const foldersRef = useRef(folders);
  foldersRef.current = folders;
  // Results for an earlier folder are dropped.
  const generation = useRef(0);

  const listFolder = useCallback((path: string) => {
    const current = generation.current;
    void listOrEmpty(path).then((entries) => {
      if (generation.current !== current) return;
      setFolders((all) => ({ ...all, [path]: { ...(all[path] ?? { expanded: true }), entries, loading: false } }));
    });
  }, []);

  const refresh = useCallback(() => {
    if (!workdir) return;
    const current = generation.current;
    void listOrEmpty(workdir).then((entries) => {
      if (generation.current === current) setRoot(entries);
    });
    for (const [path, folder] of Object.entries(foldersRef.current)) {
      if (folder.expanded && !folder.loading) listFolder(path);
    }
  }, [workdir, listFolder]);

  useEffect(() => {
    generation.current += 1;
    setRoot([]);
    setFolders({});
    foldersRef.current = {};
    refresh();
  }, [refresh]);

  useEffect(() => listenWindow("focus", refresh), [refresh]);

  const toggle = useCallback(
    (path: string) => {
      const folder = foldersRef.current[path];
      if (folder?.loading) return;
      if (folder?.expanded) {
        setFolders((all) => ({ ...all, [path]: { ...folder, expanded: false } }));
        return;
      }
      const needsListing = !folder?.entries;
      setFolders((all) => ({
        ...all,
        [path]: { entries: folder?.entries ?? null, loading: needsListing, expanded: true },
      }));
      if (needsListing) listFolder(path);
    },
    [listFolder],
  );

  return { root, folders, toggle, refresh };
}
