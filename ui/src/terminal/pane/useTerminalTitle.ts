// A pane's title: read from the store on mount, changed by the user or by an agent.
import { useCallback, useEffect, useState } from "react";
import { useStateChanges } from "@/panes/useStateChanges";
import { storeAdopt, storeDelete, storeGet, storeSet } from "@/store/storeCache";
import { terminalTitleKey } from "@/store/sharedKeys";

function readTitle(spaceId: string, paneId: string): string {
  const stored = storeGet(terminalTitleKey(spaceId, paneId));
  return typeof stored === "string" ? stored.trim() : "";
}

export function useTerminalTitle(spaceId: string, paneId: string): [string, (title: string) => void] {
  const [title, setTitle] = useState(() => readTitle(spaceId, paneId));

  useEffect(() => setTitle(readTitle(spaceId, paneId)), [spaceId, paneId]);

  const save = useCallback(
    (next: string) => {
      const trimmed = next.trim();
      setTitle(trimmed);
      if (trimmed) storeSet(terminalTitleKey(spaceId, paneId), trimmed);
      else storeDelete(terminalTitleKey(spaceId, paneId));
    },
    [spaceId, paneId],
  );

  useStateChanges((change) => {
    if (change.area !== "terminalTitle" || change.spaceId !== spaceId || change.paneId !== paneId) return;
    // The back end has stored or deleted the title already.
    const next = typeof change.title === "string" ? change.title : "";
    storeAdopt(terminalTitleKey(spaceId, paneId), next === "" ? undefined : next);
    setTitle(next.trim());
  });

  return [title, save];
}
