import { describe, expect, it } from "vitest";
import type { Pane } from "@/panes/paneTree";
import { buildGridLayout } from "./gridLayout";
import { terminalIds } from "@/panes/paneTree";

// The tree's shape with ids left out: "T" for a terminal, [direction, ratio, first, second].
type Shape = "T" | [string, number, Shape, Shape];
function shapeOf(pane: Pane): Shape {
  return pane.type === "terminal"
    ? "T"
    : [pane.direction, Number(pane.ratio.toFixed(4)), shapeOf(pane.first), shapeOf(pane.second)];
}

describe("buildGridLayout", () => {
  it("chains equal shares along rows and columns", () => {
    const third = Number((1 / 3).toFixed(4));
    const row3: Shape = ["h", third, "T", ["h", 0.5, "T", "T"]];
    const cases: { name: string; grid: { rows: number; cols: number }; shape: Shape }[] = [
      { name: "1 x 1", grid: { rows: 1, cols: 1 }, shape: "T" },
      { name: "1 x 2", grid: { rows: 1, cols: 2 }, shape: ["h", 0.5, "T", "T"] },
      { name: "2 x 3", grid: { rows: 2, cols: 3 }, shape: ["v", 0.5, row3, row3] },
      { name: "3 x 1", grid: { rows: 3, cols: 1 }, shape: ["v", third, "T", ["v", 0.5, "T", "T"]] },
      { name: "0 x 0 clamps to one", grid: { rows: 0, cols: 0 }, shape: "T" },
      { name: "NaN x 1.6 gives 1 x 2", grid: { rows: NaN, cols: 1.6 }, shape: ["h", 0.5, "T", "T"] },
    ];
    for (const { name, grid, shape } of cases) expect(shapeOf(buildGridLayout(grid)), name).toEqual(shape);
  });

  it("stops at five by five with every terminal id distinct", () => {
    const tree = buildGridLayout({ rows: 9, cols: 7 });
    const ids = terminalIds(tree);
    expect(ids).toHaveLength(25);
    expect(new Set(ids).size).toBe(25);
    // The first chain gives its first pane a fifth, the last link a half.
    expect(tree.type === "split" && tree.ratio).toBeCloseTo(0.2);
  });

  it("writes split fields in the stored order", () => {
    const tree = buildGridLayout({ rows: 1, cols: 2 });
    expect(Object.keys(tree)).toEqual(["type", "id", "direction", "ratio", "first", "second"]);
  });
});
