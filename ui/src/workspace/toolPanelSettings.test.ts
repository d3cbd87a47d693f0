import { installFakeStore } from "@/store/fakeStore";
import { initStore } from "@/store/storeCache";
import { chosenToolPanelWidthOf, clampToolPanelWidth, readToolPanelSettings } from "./toolPanelSettings";

describe("tool panel width", () => {
  it("rounds and clamps to 360 .. 90 % of the window less 520 px for the panes, never below 360", () => {
    const cases = [
      { name: "too narrow", width: 100, window: 1280, expected: 360 },
      { name: "too wide: the panes keep 520 px", width: 5000, window: 1280, expected: 760 },
      { name: "rounded", width: 560.6, window: 1280, expected: 561 },
      { name: "in the smallest window", width: 2000, window: 900, expected: 380 },
      { name: "90 % binds in a very wide window", width: 9000, window: 6001, expected: 5401 },
      { name: "tiny window", width: 500, window: 300, expected: 360 },
      { name: "at the minimum", width: 360, window: 1280, expected: 360 },
      { name: "at the maximum", width: 760, window: 1280, expected: 760 },
    ];
    for (const c of cases) expect(clampToolPanelWidth(c.width, c.window), c.name).toBe(c.expected);
  });

  it("reads anything but a finite number as 560, and keeps a width chosen in a wider window", () => {
    const cases: { stored: unknown; chosen: number; shown: number }[] = [
      { stored: 100, chosen: 360, shown: 360 },
      { stored: 5000, chosen: 5000, shown: 760 },
      // Saved in a window of 1,920 px, read in one of 1,280 px.
      { stored: 1300, chosen: 1300, shown: 760 },
      { stored: 700.4, chosen: 700, shown: 700 },
      { stored: "700", chosen: 560, shown: 560 },
      { stored: null, chosen: 560, shown: 560 },
      { stored: Number.POSITIVE_INFINITY, chosen: 560, shown: 560 },
      { stored: { width: 700 }, chosen: 560, shown: 560 },
    ];
    for (const c of cases) {
      const chosen = chosenToolPanelWidthOf(c.stored);
      expect(chosen, JSON.stringify(c.stored)).toBe(c.chosen);
      expect(clampToolPanelWidth(chosen, 1280), JSON.stringify(c.stored)).toBe(c.shown);
    }
  });
});

describe("stored tool panel settings", () => {
  it("falls back per key: closed, the browser tool, 560 px", async () => {
    const cases: { name: string; files: Record<string, string>; expected: object }[] = [
      { name: "nothing stored", files: {}, expected: { open: false, tool: "browser", chosenWidth: 560 } },
      {
        name: "all stored",
        files: {
          "brambleyard-tools-sidebar-open": "true",
          "brambleyard-tools-sidebar-tool": '"git"',
          "brambleyard-tools-sidebar-width": "700",
        },
        expected: { open: true, tool: "git", chosenWidth: 700 },
      },
      {
        name: "unknown tool, a text width, a non-boolean flag",
        files: {
          "brambleyard-tools-sidebar-open": '"yes"',
          "brambleyard-tools-sidebar-tool": '"terminal"',
          "brambleyard-tools-sidebar-width": '"wide"',
        },
        expected: { open: false, tool: "browser", chosenWidth: 560 },
      },
      { name: "damaged text", files: { "brambleyard-tools-sidebar-width": "{" }, expected: { open: false, tool: "browser", chosenWidth: 560 } },
    ];
    for (const c of cases) {
      installFakeStore(c.files);
      await initStore();
      expect(readToolPanelSettings(), c.name).toEqual(c.expected);
    }
  });
});
