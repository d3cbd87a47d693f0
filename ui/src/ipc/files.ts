// Typed calls of the file commands: folder listings, whole-file reads and writes, file search.
import { invoke } from "./index";

/** One entry of a folder listing; a symbolic link is never a folder. */
export interface FsEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

/** One search hit; `rel` is the path relative to the search root, with "/" separators. */
export interface FileMatch {
  name: string;
  path: string;
  rel: string;
}

export function readDir(path: string): Promise<FsEntry[]> {
  return invoke<FsEntry[]>("read_dir", { path });
}

export function readFile(path: string): Promise<string> {
  return invoke<string>("read_file", { path });
}

export async function writeFile(path: string, content: string): Promise<void> {
  await invoke("write_file", { path, content });
}

/** Never fails on the back end; `limit` defaults to 200 there. */
export function searchFiles(root: string, query: string, limit?: number): Promise<FileMatch[]> {
  return invoke<FileMatch[]>("search_files", limit === undefined ? { root, query } : { root, query, limit });
}
