// Ends the terminal sessions of panes that left a space's tree (closed by the user or an agent).
import { useEffect, useRef } from "react";
import { terminalIds, type Pane } from "@/panes/paneTree";
import { destroySession } from "./terminalWidget";

export function useEndRemovedSessions(root: Pane): void {
  const known = useRef<Set<string> | null>(null);
  useEffect(() => {
    const current = new Set(terminalIds(root));
    for (const id of known.current ?? []) if (!current.has(id)) destroySession(id);
    known.current = current;
  }, [root]);
}
