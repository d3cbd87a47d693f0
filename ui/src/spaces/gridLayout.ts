// The first pane tree of a new space: a grid of equal terminals.
import { clampGridSize, createSplitPane, createTerminalPane, type Pane, type SplitDirection } from "@/panes/paneTree";

/** Splits in `direction` that give every pane the same share, in list order. */
export function chainPanes(direction: SplitDirection, panes: Pane[]): Pane {
  if (panes.length === 0) return createTerminalPane();
  if (panes.length === 1) return panes[0];
  const [first, ...rest] = panes;
  return { ...createSplitPane(direction, first, chainPanes(direction, rest)), ratio: 1 / panes.length };
}

export function buildGridLayout(grid: { rows: number; cols: number }): Pane {
  const rows = clampGridSize(grid.rows);
  const cols = clampGridSize(grid.cols);
  const chains = Array.from({ length: rows }, () =>
    chainPanes("h", Array.from({ length: cols }, () => createTerminalPane())),
  );
  return chainPanes("v", chains);
}
