// The tool panel's state: open flag, selected tool and width from the store, the set of tools
// created so far, the edge drag, and the inset reported to the main layout (where the screenshots
// button sits in the control rail).
import { useEffect, useRef, useState } from "react";
import { listenWindow } from "@/kit";
import { holdPageCursor } from "./pageCursor";
import { storeSet } from "@/store/storeCache";
import {
  TOOL_PANEL_OPEN_KEY,
  TOOL_PANEL_TOOL_KEY,
  TOOL_PANEL_WIDTH_KEY,
  clampToolPanelWidth,
  readToolPanelSettings,
  type ToolId,
} from "./toolPanelSettings";

/** The column between the panes and the tool panel (or the window's right edge) that holds the
 * panel's toggle and the screenshots button, so that neither covers a terminal's cells. */
export const CONTROL_RAIL_PX = 40;
/** How far the controls in the rail keep from the tool panel or the window's edge. */
export const TOOL_PANEL_INSET_PX = 6;

export interface ToolPanelState {
  open: boolean;
  tool: ToolId;
  width: number;
  /** How far from the window's right edge the panel's controls sit. */
  inset: number;
  loaded: ReadonlySet<ToolId>;
  resizing: boolean;
  toggle(): void;
  select(tool: ToolId): void;
  beginResize(): void;
}

export function useToolPanel(isActive: boolean, onInsetChange?: (inset: number) => void): ToolPanelState {
  const [initial] = useState(readToolPanelSettings);
  const [open, setOpen] = useState(initial.open);
  const [tool, setTool] = useState(initial.tool);
  // The user's width is kept as chosen; a narrower window only shows less of it, so it comes
  // back when the window grows again.
  const [chosenWidth, setChosenWidth] = useState(initial.chosenWidth);
  const [windowWidth, setWindowWidth] = useState(window.innerWidth);
  const width = clampToolPanelWidth(chosenWidth, windowWidth);
  const [loaded, setLoaded] = useState<ReadonlySet<ToolId>>(() => new Set(initial.open ? [initial.tool] : []));
  const [resizing, setResizing] = useState(false);

  // A tool's view is created the first time it is shown and kept from then on.
  if (open && !loaded.has(tool)) setLoaded(new Set([...loaded, tool]));

  useEffect(() => storeSet(TOOL_PANEL_OPEN_KEY, open), [open]);
  useEffect(() => storeSet(TOOL_PANEL_TOOL_KEY, tool), [tool]);
  useEffect(() => storeSet(TOOL_PANEL_WIDTH_KEY, chosenWidth), [chosenWidth]);

  useEffect(() => listenWindow("resize", () => setWindowWidth(window.innerWidth)), []);

  useEffect(() => {
    if (!resizing) return;
    const restoreCursor = holdPageCursor("col-resize");
    const stopMove = listenWindow("mousemove", (event) =>
      setChosenWidth(clampToolPanelWidth(window.innerWidth - event.clientX, window.innerWidth)),
    );
    const stopUp = listenWindow("mouseup", () => setResizing(false));
    return () => {
      stopMove();
      stopUp();
      restoreCursor();
    };
  }, [resizing]);

  // Reported when the inset changes, not whenever the caller hands a new callback.
  const report = useRef(onInsetChange);
  report.current = onInsetChange;
  const inset = open ? width + TOOL_PANEL_INSET_PX : TOOL_PANEL_INSET_PX;
  useEffect(() => {
    if (isActive) report.current?.(inset);
  }, [isActive, inset]);

  return {
    open,
    tool,
    width,
    inset,
    loaded,
    resizing,
    toggle: () => setOpen((current) => !current),
    select: setTool,
    beginResize: () => setResizing(true),
  };
}
