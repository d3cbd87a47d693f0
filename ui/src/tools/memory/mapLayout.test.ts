import { describe, expect, it } from "vitest";
import type { UiNode } from "@/ipc/memory";
import {
  INITIAL_VIEW,
  kindColour,
  layoutGraph,
  MAX_SCALE,
  MIN_SCALE,
  nodeLabel,
  placeNodes,
  toViewUnits,
  wheelScale,
  ZOOM_STEP,
  zoomTo,
} from "./mapLayout";

const node = (index: number, kind = "file"): UiNode => ({
  id: `n${index}`,
  kind,
  label: `node ${index}`,
  summary: null,
  freshness: "fresh",
  source: null,
  metadata: {},
});
const nodes = (count: number) => Array.from({ length: count }, (_, index) => node(index));
const near = (value: number) => Math.round(value * 1000) / 1000;
const at = (placed: { x: number; y: number }) => [near(placed.x), near(placed.y)];

describe("placeNodes", () => {
  it.each([
    { count: 1, drawn: 1, checks: [[0, 320, 240]] },
    // Twelve on the first ring, the first at the top, the fourth at the right.
    { count: 13, drawn: 13, checks: [[0, 320, 240], [1, 320, 128], [4, 432, 240], [7, 320, 352], [12, 320 - 56, 240 - 56 * Math.sqrt(3)]] },
    // The fourteenth alone at the top of the second ring.
    { count: 14, drawn: 14, checks: [[1, 320, 128], [13, 320, 16]] },
    { count: 51, drawn: 50, checks: [[49, 320, 240 - 5 * 112]] },
  ])("$count nodes: $drawn drawn", ({ count, drawn, checks }) => {
    const placed = placeNodes(nodes(count));
    expect(placed).toHaveLength(drawn);
    for (const [index, x, y] of checks) {
      expect(at(placed[index]), `node ${index}`).toEqual([near(x), near(y)]);
    }
  });

  it("spreads a part-filled ring evenly", () => {
    // Two nodes on the second ring: at the top and at the bottom.
    const placed = placeNodes(nodes(15));
    expect(at(placed[13])).toEqual([320, 16]);
    expect(at(placed[14])).toEqual([320, 464]);
  });
});

describe("layoutGraph", () => {
  it("draws only the edges whose two ends are drawn", () => {
    const graph = {
      nodes: nodes(51),
      edges: [
        { id: "e1", source: "n0", target: "n49", kind: "contains" },
        { id: "e2", source: "n0", target: "n50", kind: "contains" },
        { id: "e3", source: "missing", target: "n1", kind: "imports" },
      ],
    };
    expect(layoutGraph(graph).edges.map((drawn) => drawn.edge.id)).toEqual(["e1"]);
  });
});

describe("map looks", () => {
  it.each([
    ["file", "#3b82f6"],
    ["symbol", "#22c55e"],
    ["decision", "#a855f7"],
    ["task", "#f59e0b"],
    ["session", "#06b6d4"],
    ["test", "#ef4444"],
    ["module", "#64748b"],
    ["toString", "#64748b"],
  ])("kind %s is %s", (kind, colour) => expect(kindColour(kind)).toBe(colour));

  it("cuts labels to 25 characters", () => {
    expect(nodeLabel("src/workspace/WorkspaceView.tsx")).toBe("src/workspace/WorkspaceVi");
    expect(nodeLabel("short")).toBe("short");
  });
});

describe("zoom", () => {
  it("clamps the scale to 35 %..400 %", () => {
    let view = INITIAL_VIEW;
    for (let step = 0; step < 20; step++) view = zoomTo(view, view.scale * ZOOM_STEP);
    expect(view.scale).toBe(MAX_SCALE);
    for (let step = 0; step < 40; step++) view = zoomTo(view, view.scale / ZOOM_STEP);
    expect(view.scale).toBe(MIN_SCALE);
  });

  it.each([
    // Around the centre, the centre stays put.
    { from: { x: 0, y: 0, scale: 1 }, to: 2, anchor: undefined, want: { x: -320, y: -240, scale: 2 } },
    // Around a corner of the view box, that corner stays put.
    { from: { x: 0, y: 0, scale: 1 }, to: 2, anchor: { x: 0, y: 0 }, want: { x: 0, y: 0, scale: 2 } },
    { from: { x: 10, y: 20, scale: 2 }, to: 1, anchor: { x: 100, y: 50 }, want: { x: 55, y: 35, scale: 1 } },
    // A clamped scale moves the drawing by the clamped ratio.
    { from: { x: 0, y: 0, scale: 2 }, to: 10, anchor: { x: 100, y: 100 }, want: { x: -100, y: -100, scale: 4 } },
  ])("zooms $from.scale → $to around $anchor", ({ from, to, anchor, want }) => {
    const view = zoomTo(from, to, anchor);
    expect({ x: near(view.x), y: near(view.y), scale: view.scale }).toEqual(want);
    // The drawing point under the anchor is the same before and after.
    const a = anchor ?? { x: 320, y: 240 };
    expect(near((a.x - view.x) / view.scale)).toBe(near((a.x - from.x) / from.scale));
  });

  it("turns wheel steps and screen distances into the map's units", () => {
    expect(wheelScale(1, 0)).toBe(1);
    expect(near(wheelScale(1, -100))).toBe(near(Math.exp(0.15)));
    expect(near(wheelScale(2, 100))).toBe(near(2 * Math.exp(-0.15)));
    expect(toViewUnits(32, 24, 320, 240)).toEqual({ x: 64, y: 48 });
    expect(toViewUnits(5, 5, 0, 0)).toEqual({ x: 0, y: 0 });
  });
});
