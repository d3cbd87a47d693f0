// The space's board: loading it, applying agents' changes, and saving every user change through
// the serial save queue. After a failed load the board stays read-only until a reload succeeds,
// so a save can never replace the real board with the empty one shown.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { loadKanbanBoard, saveKanbanBoard } from "@/ipc/kanban";
import { errorText } from "@/kit/errorText";
import { useStateChanges } from "@/panes/useStateChanges";
import { EMPTY_BOARD, normalizeBoard, serializeBoard, type KanbanBoard } from "./board";
import { createSaveQueue, type BoardStatus } from "./saveQueue";

export function useKanbanBoard(spaceId: string) {
  const [board, setBoardState] = useState<KanbanBoard | null>(null);
  const [status, setStatus] = useState<BoardStatus>("loading");
  const [readOnly, setReadOnly] = useState(false);
  // Why the board file could not be read, while the read-only board stands in for it.
  const [loadError, setLoadError] = useState<string | null>(null);
  const boardRef = useRef<KanbanBoard | null>(null);
  // The space whose board is shown: while another space's board loads, edits are refused so the
  // old board is never saved under the new id.
  const shownSpaceRef = useRef<string | null>(null);
  const readOnlyRef = useRef(false);
  const queue = useMemo(() => createSaveQueue(setStatus), []);
  const [loads, setLoads] = useState(0);

  const setBoard = (next: KanbanBoard, space: string) => {
    boardRef.current = next;
    shownSpaceRef.current = space;
    setBoardState(next);
  };
  const setLocked = (locked: boolean, reason: string | null = null) => {
    readOnlyRef.current = locked;
    setReadOnly(locked);
    setLoadError(reason);
  };

  useEffect(() => {
    let current = true;
    queue.supersede();
    setStatus("loading");
    loadKanbanBoard(spaceId)
      .then((text) => normalizeBoard(text))
      .then(
        (loaded) => {
          if (!current) return;
          setBoard(loaded, spaceId);
          setLocked(false);
          setStatus("saved");
        },
        (error: unknown) => {
          if (!current) return;
          setBoard(EMPTY_BOARD, spaceId);
          setLocked(true, errorText(error));
          setStatus("error");
        },
      );
    return () => {
      current = false;
    };
  }, [spaceId, loads, queue]);

  useStateChanges((change) => {
    if (change.area !== "kanban" || change.spaceId !== spaceId) return;
    // Only a board object replaces the shown board; anything else is a failed change.
    if (!change.data || typeof change.data !== "object" || Array.isArray(change.data)) {
      setStatus("error");
      return;
    }
    try {
      setBoard(normalizeBoard(JSON.stringify(change.data) as string), spaceId);
      setLocked(false);
      setStatus("saved");
    } catch {
      setStatus("error");
    }
  });

  /** One user change: shown at once, then saved behind earlier saves. */
  const change = useCallback(
    (edit: (board: KanbanBoard) => KanbanBoard) => {
      const currentBoard = boardRef.current;
      if (!currentBoard || readOnlyRef.current || shownSpaceRef.current !== spaceId) return;
      const next = edit(currentBoard);
      if (next === currentBoard) return;
      setBoard(next, spaceId);
      const text = serializeBoard(next);
      queue.enqueue(() => saveKanbanBoard(spaceId, text));
    },
    [spaceId, queue],
  );

  const reload = useCallback(() => setLoads((count) => count + 1), []);

  return { board, status, readOnly, loadError, change, reload };
}
