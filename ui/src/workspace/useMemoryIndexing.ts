// Asks the back end to keep the space's codebase memory indexed while the view is active.
import { useEffect } from "react";
import { memoryEnsureIndex } from "@/ipc/memory-index";

export const MEMORY_INDEX_INTERVAL_MS = 15_000;

export function useMemoryIndexing(spaceId: string, workdir: string | undefined, isActive: boolean): void {
  useEffect(() => {
    if (!isActive || !workdir) return;
    const ensure = () => memoryEnsureIndex(spaceId, workdir).catch(() => {});
    ensure();
    const timer = setInterval(ensure, MEMORY_INDEX_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [spaceId, workdir, isActive]);
}
