// The tool panel's tools, its width rule and its three application-wide store keys.
import { storeGet } from "@/store/storeCache";

export const TOOLS = [
  { id: "browser", label: "Browser" },
  { id: "editor", label: "Editor" },
  { id: "kanban", label: "Kanban" },
  { id: "git", label: "Git" },
  { id: "skills", label: "Skills" },
  { id: "apps", label: "Apps" },
  { id: "memory", label: "Memory" },
] as const;

export type ToolId = (typeof TOOLS)[number]["id"];

export const TOOL_PANEL_OPEN_KEY = "brambleyard-tools-sidebar-open";
export const TOOL_PANEL_TOOL_KEY = "brambleyard-tools-sidebar-tool";
export const TOOL_PANEL_WIDTH_KEY = "brambleyard-tools-sidebar-width";

export const MIN_TOOL_PANEL_WIDTH = 360;
export const DEFAULT_TOOL_PANEL_WIDTH = 560;

export function isToolId(value: unknown): value is ToolId {
  return TOOLS.some((tool) => tool.id === value);
}

/** What the panel leaves of the window at the least: the control rail and panes of some 60 columns,
 * so a width saved in a wider window, or a narrowed window, keeps the terminals usable. */
export const MIN_WINDOW_ROOM_PX = 520;

/** Whole pixels, at least 360 and at most 90 % of the window less the room the panes keep (never
 * below 360 either). */
export function clampToolPanelWidth(width: number, windowWidth: number): number {
  const max = Math.max(MIN_TOOL_PANEL_WIDTH, Math.min(Math.round(windowWidth * 0.9), windowWidth - MIN_WINDOW_ROOM_PX));
  return Math.min(max, Math.max(MIN_TOOL_PANEL_WIDTH, Math.round(width)));
}

/** The width the user chose, whatever window it was chosen in: whole pixels, at least 360; 560
 * when nothing usable is stored. */
export function chosenToolPanelWidthOf(stored: unknown): number {
  if (typeof stored !== "number" || !Number.isFinite(stored)) return DEFAULT_TOOL_PANEL_WIDTH;
  return Math.max(MIN_TOOL_PANEL_WIDTH, Math.round(stored));
}

export interface ToolPanelSettings {
  open: boolean;
  tool: ToolId;
  /** As chosen; the panel shows it through the width rule for the window it is in. */
  chosenWidth: number;
}

export function readToolPanelSettings(): ToolPanelSettings {
  const tool = storeGet(TOOL_PANEL_TOOL_KEY);
  return {
    open: storeGet(TOOL_PANEL_OPEN_KEY) === true,
    tool: isToolId(tool) ? tool : "browser",
    chosenWidth: chosenToolPanelWidthOf(storeGet(TOOL_PANEL_WIDTH_KEY)),
  };
}
