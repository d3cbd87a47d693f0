import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { UiGraph, UiNode } from "@/ipc/memory";
import { MemoryMap } from "./MemoryMap";

const node = (id: string, kind: string, extra: Partial<UiNode> = {}): UiNode => ({
  id,
  kind,
  label: id,
  summary: null,
  freshness: "fresh",
  source: null,
  metadata: {},
  ...extra,
});

const GRAPH: UiGraph = {
  nodes: [node("centre", "file"), node("old", "symbol", { freshness: "stale" }), node("a-very-long-label-of-thirty-chars", "module")],
  edges: [
    { id: "e1", source: "centre", target: "old", kind: "defines" },
    { id: "e2", source: "centre", target: "not-drawn", kind: "imports" },
  ],
};

// The map is shown 320 × 240 pixels at the page's origin: one pixel is two view-box units.
beforeEach(() => {
  vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({
    x: 0,
    y: 0,
    left: 0,
    top: 0,
    width: 320,
    height: 240,
    right: 320,
    bottom: 240,
    toJSON: () => ({}),
  } as DOMRect);
});
afterEach(() => vi.restoreAllMocks());

function renderMap(selectedId: string | null = null) {
  const onSelect = vi.fn();
  render(<MemoryMap graph={GRAPH} selectedId={selectedId} onSelect={onSelect} />);
  const svg = screen.getByRole("group", { name: "Memory map" });
  const transform = () => screen.getByTestId("map-view").getAttribute("transform");
  const hint = () => {
    fireEvent.pointerEnter(svg);
    return screen.getByText(/^Drag to move · scroll to zoom · /).textContent;
  };
  return { svg, onSelect, transform, hint };
}

describe("MemoryMap", () => {
  it("draws the nodes by kind and freshness, the selected one larger, and only edges with both ends", () => {
    renderMap("old");
    const circles = screen.getAllByTestId("map-node").map((group) => group.querySelector("circle")!);
    expect(circles.map((circle) => [circle.getAttribute("fill"), circle.getAttribute("fill-opacity"), circle.getAttribute("r")])).toEqual([
      ["#3b82f6", "0.82", "19"],
      ["#22c55e", "0.35", "24"],
      ["#64748b", "0.82", "19"],
    ]);
    expect(circles[1]).toHaveAttribute("stroke", "white");
    expect(screen.getAllByTestId("map-edge").map((edge) => edge.textContent)).toEqual(["defines"]);
    expect(screen.getByText("a-very-long-label-of-thir")).toBeInTheDocument();
    expect(screen.getByRole("group", { name: "Memory map" })).toHaveAttribute("viewBox", "0 0 640 480");
  });

  it("says so when there is nothing to draw", () => {
    render(<MemoryMap graph={{ nodes: [], edges: [] }} selectedId={null} onSelect={() => {}} />);
    expect(screen.getByText("No graph data yet.")).toBeInTheDocument();
  });

  it("zooms with the buttons and keys between 35 % and 400 %, and resets", async () => {
    const user = userEvent.setup();
    const { svg, hint, transform } = renderMap();
    expect(hint()).toBe("Drag to move · scroll to zoom · 100%");
    await user.click(screen.getByRole("button", { name: "Zoom in" }));
    expect(hint()).toBe("Drag to move · scroll to zoom · 125%");
    expect(transform()).toBe("translate(-80 -60) scale(1.25)");
    for (let step = 0; step < 10; step++) await user.click(screen.getByRole("button", { name: "Zoom in" }));
    expect(hint()).toBe("Drag to move · scroll to zoom · 400%");
    await user.click(screen.getByRole("button", { name: "Reset graph view" }));
    expect(transform()).toBe("translate(0 0) scale(1)");
    for (let step = 0; step < 10; step++) await user.click(screen.getByRole("button", { name: "Zoom out" }));
    expect(hint()).toBe("Drag to move · scroll to zoom · 35%");

    const keys: [string, string][] = [
      ["0", "100%"],
      ["+", "125%"],
      ["=", "156%"],
      ["-", "125%"],
      ["x", "125%"],
    ];
    for (const [key, percent] of keys) {
      fireEvent.keyDown(svg, { key });
      expect(hint(), key).toBe(`Drag to move · scroll to zoom · ${percent}`);
    }
    fireEvent.doubleClick(svg);
    expect(transform()).toBe("translate(0 0) scale(1)");
  });

  it("zooms the wheel around the pointer", () => {
    const { svg, transform } = renderMap();
    // The pointer at pixel (80, 60) is view-box point (160, 120).
    const deltaY = -Math.log(2) / 0.0015;
    fireEvent.wheel(svg, { deltaY, clientX: 80, clientY: 60 });
    const [, x, y, scale] = /translate\((\S+) (\S+)\) scale\((\S+)\)/.exec(transform()!)!.map(Number);
    expect([x, y, scale].map((value) => Math.round(value * 1000) / 1000)).toEqual([-160, -120, 2]);
  });

  it("moves the drawing by background drags only, in view-box units", () => {
    const { svg, transform } = renderMap();
    const captured: number[] = [];
    svg.setPointerCapture = (id: number) => captured.push(id);
    fireEvent.pointerDown(svg, { pointerId: 7, button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(svg, { pointerId: 7, clientX: 20, clientY: 15 });
    fireEvent.pointerUp(svg, { pointerId: 7, clientX: 20, clientY: 15 });
    expect(captured).toEqual([7]);
    expect(transform()).toBe("translate(20 10) scale(1)");
    fireEvent.pointerMove(svg, { pointerId: 7, clientX: 90, clientY: 90 });
    expect(transform()).toBe("translate(20 10) scale(1)");

    const circle = screen.getAllByTestId("map-node")[0].querySelector("circle")!;
    fireEvent.pointerDown(circle, { pointerId: 8, button: 0, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(svg, { pointerId: 8, clientX: 60, clientY: 60 });
    expect(transform()).toBe("translate(20 10) scale(1)");
    expect(captured).toEqual([7]);
  });

  it("selects a node by click, Enter or Space", async () => {
    const user = userEvent.setup();
    const { onSelect } = renderMap();
    const [centre, old] = screen.getAllByTestId("map-node");
    await user.click(centre);
    old.focus();
    await user.keyboard("{Enter}");
    await user.keyboard(" ");
    await user.keyboard("a");
    expect(onSelect.mock.calls.map(([picked]) => picked.id)).toEqual(["centre", "old", "old"]);
  });
});
