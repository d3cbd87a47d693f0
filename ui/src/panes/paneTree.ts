// The pane-layout tree of a space: terminal leaves and two-way splits, stored as JSON.
// Every operation is pure and returns its input unchanged (same object) when it has nothing to do,
// so callers can skip re-renders and store writes by comparing references.

export type SplitDirection = "h" | "v";

export interface TerminalPane {
  type: "terminal";
  id: string;
}

export interface SplitPane {
  type: "split";
  id: string;
  direction: SplitDirection;
  ratio: number;
  first: Pane;
  second: Pane;
}

export type Pane = TerminalPane | SplitPane;

export type DropPosition = "left" | "right" | "top" | "bottom" | "center";

export const MIN_SPLIT_RATIO = 0.1;
export const MAX_SPLIT_RATIO = 0.9;

export function createTerminalPane(id?: string): TerminalPane {
  return { type: "terminal", id: id ?? crypto.randomUUID() };
}

export function createSplitPane(direction: SplitDirection, first: Pane, second: Pane): SplitPane {
  return { type: "split", id: crypto.randomUUID(), direction, ratio: 0.5, first, second };
}

/** Rows or columns of a new space's terminal grid: a whole number from 1 to 5. */
export function clampGridSize(n: number): number {
  if (!Number.isFinite(n)) return 1;
  return Math.min(5, Math.max(1, Math.round(n)));
}

// Written field by field so the stored JSON keeps the order type, id, direction, ratio, first, second.
function copySplit(split: SplitPane, ratio: number, first: Pane, second: Pane): SplitPane {
  return { type: "split", id: split.id, direction: split.direction, ratio, first, second };
}

export function findPane(tree: Pane, id: string): Pane | null {
  if (tree.id === id) return tree;
  if (tree.type === "terminal") return null;
  return findPane(tree.first, id) ?? findPane(tree.second, id);
}

export function replacePane(tree: Pane, id: string, node: Pane): Pane {
  if (tree.id === id) return node;
  if (tree.type === "terminal") return tree;
  const first = replacePane(tree.first, id, node);
  const second = replacePane(tree.second, id, node);
  if (first === tree.first && second === tree.second) return tree;
  return copySplit(tree, tree.ratio, first, second);
}

export function splitPane(tree: Pane, targetId: string, direction: SplitDirection, newId?: string): Pane {
  const target = findPane(tree, targetId);
  if (!target) return tree;
  // A second node with the same id would share one terminal session between two panes.
  if (newId !== undefined && findPane(tree, newId)) return tree;
  return replacePane(tree, targetId, createSplitPane(direction, target, createTerminalPane(newId)));
}

export function removePane(tree: Pane, id: string): Pane | null {
  if (tree.id === id) return null;
  if (tree.type === "terminal") return tree;
  if (tree.first.id === id) return tree.second;
  if (tree.second.id === id) return tree.first;
  const first = removePane(tree.first, id) ?? tree.first;
  const second = removePane(tree.second, id) ?? tree.second;
  if (first === tree.first && second === tree.second) return tree;
  return copySplit(tree, tree.ratio, first, second);
}

export function setSplitRatio(tree: Pane, splitId: string, ratio: number): Pane {
  if (!Number.isFinite(ratio)) return tree;
  if (tree.type === "terminal") return tree;
  if (tree.id === splitId) {
    const clamped = Math.min(MAX_SPLIT_RATIO, Math.max(MIN_SPLIT_RATIO, ratio));
    return clamped === tree.ratio ? tree : copySplit(tree, clamped, tree.first, tree.second);
  }
  const first = setSplitRatio(tree.first, splitId, ratio);
  const second = setSplitRatio(tree.second, splitId, ratio);
  if (first === tree.first && second === tree.second) return tree;
  return copySplit(tree, tree.ratio, first, second);
}

function swapTerminalIds(tree: Pane, a: string, b: string): Pane {
  if (tree.type === "terminal") {
    if (tree.id === a) return createTerminalPane(b);
    if (tree.id === b) return createTerminalPane(a);
    return tree;
  }
  return copySplit(tree, tree.ratio, swapTerminalIds(tree.first, a, b), swapTerminalIds(tree.second, a, b));
}

export function movePane(tree: Pane, draggedId: string, targetId: string, position: DropPosition): Pane {
  if (draggedId === targetId) return tree;
  const dragged = findPane(tree, draggedId);
  if (!dragged || dragged.type !== "terminal") return tree;

  if (position === "center") {
    // Only two terminals can trade places; swapping with a split or nothing would drop panes.
    const target = findPane(tree, targetId);
    if (!target || target.type !== "terminal") return tree;
    return swapTerminalIds(tree, draggedId, targetId);
  }

  const without = removePane(tree, draggedId);
  if (!without) return tree;
  const target = findPane(without, targetId);
  if (!target) return tree;
  const direction: SplitDirection = position === "left" || position === "right" ? "h" : "v";
  const moved = createTerminalPane(draggedId);
  const draggedFirst = position === "left" || position === "top";
  const split = draggedFirst
    ? createSplitPane(direction, moved, target)
    : createSplitPane(direction, target, moved);
  return replacePane(without, targetId, split);
}

export function terminalIds(tree: Pane): string[] {
  if (tree.type === "terminal") return [tree.id];
  return [...terminalIds(tree.first), ...terminalIds(tree.second)];
}

/** The drop position for a pointer at fractions (x, y) of the target pane; corners go to the sides. */
export function dropZoneAt(x: number, y: number): DropPosition {
  if (x < 0.25) return "left";
  if (x > 0.75) return "right";
  if (y < 0.25) return "top";
  if (y > 0.75) return "bottom";
  return "center";
}

// Deeper trees than this are not something a user or an agent builds; refusing them keeps
// the recursive operations well inside the call stack.
const MAX_TREE_DEPTH = 200;

/**
 * Checks a tree read from the store or announced by an agent and returns a fresh copy in the
 * written field order, or null when it is not a valid tree (unknown type, bad direction, ratio
 * outside (0, 1), empty or duplicate ids).
 */
export function parsePaneTree(value: unknown): Pane | null {
  const seen = new Set<string>();
  const walk = (node: unknown, depth: number): Pane | null => {
    if (depth > MAX_TREE_DEPTH || typeof node !== "object" || node === null) return null;
    const record = node as Record<string, unknown>;
    const id = record.id;
    if (typeof id !== "string" || id === "" || seen.has(id)) return null;
    seen.add(id);
    if (record.type === "terminal") return createTerminalPane(id);
    if (record.type !== "split") return null;
    const { direction, ratio } = record;
    if (direction !== "h" && direction !== "v") return null;
    if (typeof ratio !== "number" || !(ratio > 0 && ratio < 1)) return null;
    const first = walk(record.first, depth + 1);
    if (!first) return null;
    const second = walk(record.second, depth + 1);
    if (!second) return null;
    return { type: "split", id, direction, ratio, first, second };
  };
  return walk(value, 0);
}
