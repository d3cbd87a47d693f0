// The pane tree of one space: loaded from the store, saved after every change, and replaced
// by the trees that agents announce for this space.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { layoutKey } from "@/store/sharedKeys";
import { storeAdopt, storeGet, storeSet } from "@/store/storeCache";
import {
  createTerminalPane,
  movePane,
  parsePaneTree,
  removePane,
  setSplitRatio,
  splitPane,
  type DropPosition,
  type Pane,
  type SplitDirection,
} from "./paneTree";
import { useStateChanges } from "./useStateChanges";

export const terminalTitleKey = (spaceId: string, paneId: string) =>
  `brambleyard-terminal-title-${spaceId}-${paneId}`;

export interface PaneLayoutOptions {
  /** Registers the initial command an agent asked a new pane to type. */
  setPendingCommand?: (paneId: string, command: string) => void;
}

export interface PaneLayout {
  root: Pane;
  split(targetId: string, direction: SplitDirection, newId?: string): void;
  /** Closing the only pane puts a fresh one in its place, with `replacementId` when given. */
  remove(id: string, replacementId?: string): void;
  updateRatio(splitId: string, ratio: number): void;
  move(draggedId: string, targetId: string, position: DropPosition): void;
}

/** A stored tree, or one fresh terminal when there is none or it does not hold a valid tree. */
export function loadLayout(spaceId: string): Pane {
  return parsePaneTree(storeGet(layoutKey(spaceId))) ?? createTerminalPane();
}

export function usePaneLayout(spaceId: string, options: PaneLayoutOptions = {}): PaneLayout {
  const [state, setState] = useState(() => ({ spaceId, root: loadLayout(spaceId) }));
  const current = state.spaceId === spaceId ? state : { spaceId, root: loadLayout(spaceId) };
  if (current !== state) setState(current);
  const root = current.root;

  // Trees announced by agents are in the store already; writing one back late could undo a
  // newer tree.
  const announced = useRef(new WeakSet<Pane>());
  useEffect(() => {
    if (!announced.current.has(root)) storeSet(layoutKey(spaceId), root);
  }, [spaceId, root]);

  const { setPendingCommand } = options;
  useStateChanges((change) => {
    if (change.area !== "terminals" || change.spaceId !== spaceId) return;
    if (typeof change.data !== "object" || change.data === null) return;
    // A tree that does not hold together is ignored whole, so a bad event cannot break the page.
    const tree = parsePaneTree(change.data);
    if (!tree) return;
    if (typeof change.paneId === "string") {
      if (typeof change.command === "string" && change.command.trim() !== "") {
        setPendingCommand?.(change.paneId, change.command);
      }
      if (typeof change.title === "string" && change.title !== "") {
        storeAdopt(terminalTitleKey(spaceId, change.paneId), change.title);
      }
    }
    storeAdopt(layoutKey(spaceId), change.data);
    announced.current.add(tree);
    setState({ spaceId, root: tree });
  });

  const apply = useCallback(
    (change: (tree: Pane) => Pane) =>
      setState((previous) => {
        const next = change(previous.root);
        return next === previous.root ? previous : { spaceId: previous.spaceId, root: next };
      }),
    [],
  );

  const operations = useMemo(
    () => ({
      split: (targetId: string, direction: SplitDirection, newId?: string) =>
        apply((tree) => splitPane(tree, targetId, direction, newId)),
      remove: (id: string, replacementId?: string) =>
        apply((tree) => removePane(tree, id) ?? createTerminalPane(replacementId)),
      updateRatio: (splitId: string, ratio: number) => apply((tree) => setSplitRatio(tree, splitId, ratio)),
      move: (draggedId: string, targetId: string, position: DropPosition) =>
        apply((tree) => movePane(tree, draggedId, targetId, position)),
    }),
    [apply],
  );

  return { root, ...operations };
}
