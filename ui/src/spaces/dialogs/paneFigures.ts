// What the space dialogs read of a space's stored pane layout and startup agents.
import { getStartupAgents } from "@/agents/startupAgents";
import { parsePaneTree, terminalIds } from "@/panes/paneTree";
import { layoutKey } from "@/store/sharedKeys";
import { storeGet } from "@/store/storeCache";

/** The terminal ids of the stored layout in order, or null when none (or no valid one) is stored. */
export function storedTerminalIds(spaceId: string): string[] | null {
  const tree = parsePaneTree(storeGet(layoutKey(spaceId)));
  return tree ? terminalIds(tree) : null;
}

/** The number of panes a manager row shows: a space without a stored layout opens with one. */
export function managerPaneCount(spaceId: string): number {
  return storedTerminalIds(spaceId)?.length ?? 1;
}

export function assignedAgentCount(spaceId: string): number {
  return Object.values(getStartupAgents(spaceId)).filter((command) => command.trim() !== "").length;
}

/** The edit dialog's preview grid for p panes (at least one shown). */
export function editPreviewGrid(paneCount: number): { rows: number; cols: number; cells: number } {
  const cells = Math.max(1, paneCount);
  const cols = cells <= 1 ? 1 : cells <= 4 ? 2 : 3;
  return { rows: Math.ceil(cells / cols), cols, cells };
}
