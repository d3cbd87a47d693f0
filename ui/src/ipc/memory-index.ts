// Keeps a space's codebase memory indexed while its workspace is shown.
import { invoke } from "./index";

export function memoryEnsureIndex(spaceId: string, workdir: string): Promise<void> {
  return invoke("memory_ensure_index", { spaceId, workdir });
}
