// The pane-layout tree of a space: terminal leaves and two-way splits, stored as JSON.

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
