// Folder listings for the workspace's file tree.
import { invoke } from "./index";

/** One entry of a folder listing; a symbolic link is never a folder. */
export interface FsEntry {
  name: string;
  path: string;
  is_dir: boolean;
}

export function readDir(path: string): Promise<FsEntry[]> {
  return invoke<FsEntry[]>("read_dir", { path });
}
