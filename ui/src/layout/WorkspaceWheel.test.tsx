import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { Space } from "@/spaces/space";
import { WorkspaceWheel } from "./WorkspaceWheel";

const space = (id: string, pinned = false): Space => ({ id, name: id, hue: 10, pinned });

interface Rendered {
  selected: string[];
  overlay: boolean[];
  unmount(): void;
}

function renderWheel(spaces: Space[], activeSpaceId: string | null = null): Rendered {
  const rendered: Rendered = { selected: [], overlay: [], unmount: () => {} };
  rendered.unmount = render(
    <WorkspaceWheel
      spaces={spaces}
      activeSpaceId={activeSpaceId}
      onSelectSpace={(id) => rendered.selected.push(id)}
      onCreateSpace={async () => ({ ok: true })}
      onTogglePin={() => {}}
      onDeleteSpace={() => {}}
      onUpdateSpace={() => {}}
      onOverlayOpenChange={(open) => rendered.overlay.push(open)}
    />,
  ).unmount;
  return rendered;
}

const openWheel = () => fireEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
const wheel = () => screen.getByRole("dialog", { name: "Workspace wheel" });
const tileNames = () => within(wheel()).queryAllByTitle(/.+/).map((tile) => tile.getAttribute("title"));
/** The tile centre's offset below the window's middle, read back from its style. */
function tileY(name: string): number {
  const top = within(wheel()).getByTitle(name).style.top;
  const match = /^calc\(50% ([+-]) ([\d.]+)px\)$/.exec(top);
  if (!match) throw new Error("unexpected tile top " + top);
  return (match[1] === "-" ? -1 : 1) * Number(match[2]) + 32;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("WorkspaceWheel", () => {
  it("rides the pinned spaces and opens on the active one, or on the first with Switch to", () => {
    const cases: { name: string; spaces: Space[]; active: string | null; tiles: string[]; caption: string; selected: string }[] = [
      { name: "none pinned", spaces: [space("a"), space("b"), space("c")], active: "b", tiles: ["a", "b", "c"], caption: "Active space", selected: "b" },
      { name: "one pinned, another active", spaces: [space("a"), space("b", true), space("c")], active: "c", tiles: ["b"], caption: "Switch to", selected: "b" },
      { name: "no active space", spaces: [space("a"), space("b")], active: null, tiles: ["a", "b"], caption: "Switch to", selected: "a" },
    ];
    for (const c of cases) {
      const view = renderWheel(c.spaces, c.active);
      openWheel();
      expect(tileNames(), c.name).toEqual(c.tiles);
      expect(within(wheel()).getByText(c.caption), c.name).toBeInTheDocument();
      expect(within(wheel()).getByText(c.selected, { selector: ".text-3xl" }), c.name).toBeInTheDocument();
      view.unmount();
    }
  });

  it("with no spaces shows the hint and still opens the manager", async () => {
    // The manager's chunk arrives on real timers.
    vi.useRealTimers();
    const rendered = renderWheel([]);
    openWheel();
    expect(tileNames()).toEqual([]);
    expect(within(wheel()).getByText("No spaces yet")).toBeInTheDocument();
    expect(within(wheel()).getByText("Open the Workspace Manager to create one")).toBeInTheDocument();
    fireEvent.click(within(wheel()).getByRole("button", { name: /Workspace\s*Manager/ }));
    expect(screen.queryByRole("dialog", { name: "Workspace wheel" })).toBeNull();
    // The manager is a chunk loaded on first open.
    expect(await screen.findByRole("dialog", { name: "Spaces" })).toBeInTheDocument();
    expect(rendered.overlay).toEqual([false, true]);
  });

  it("selects a clicked tile and closes; Escape and the backdrop close without selecting", () => {
    const rendered = renderWheel([space("a"), space("b")], "a");
    openWheel();
    fireEvent.click(within(wheel()).getByTitle("b"));
    expect(rendered.selected).toEqual(["b"]);
    expect(screen.queryByRole("dialog")).toBeNull();

    openWheel();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    openWheel();
    fireEvent.click(screen.getByTestId("wheel-backdrop"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(rendered.selected).toEqual(["b"]);
    expect(rendered.overlay).toEqual([false, true, false, true, false, true, false]);
  });

  it("scrolling far past the last space stops 20 degrees beyond it and springs back after 180 ms", () => {
    renderWheel([space("a"), space("b"), space("c")], "a");
    openWheel();
    fireEvent.wheel(wheel(), { deltaY: 10_000 });
    const overshoot = 300 * Math.sin((-20 * Math.PI) / 180);
    expect(tileY("c")).toBeCloseTo(overshoot, 6);
    expect(within(wheel()).getByText("Switch to")).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(179));
    fireEvent.wheel(wheel(), { deltaY: 10 });
    act(() => vi.advanceTimersByTime(179));
    expect(tileY("c")).toBeCloseTo(overshoot, 6);
    act(() => vi.advanceTimersByTime(1));
    expect(tileY("c")).toBeCloseTo(0, 6);
  });

  it("a drag with a step over 3 px does not select the tile it ended on; small steps do", () => {
    const cases: { name: string; steps: number[]; selects: boolean }[] = [
      { name: "one big step", steps: [4], selects: false },
      { name: "small steps adding up", steps: [3, 3, 3], selects: true },
      { name: "a big step among small ones", steps: [1, -5, 1], selects: false },
    ];
    for (const c of cases) {
      const rendered = renderWheel([space("a"), space("b"), space("c")], "b");
      openWheel();
      const tile = within(wheel()).getByTitle("b");
      let y = 300;
      fireEvent.pointerDown(tile, { button: 0, clientY: y });
      for (const step of c.steps) fireEvent.pointerMove(window, { clientY: (y += step) });
      fireEvent.pointerUp(window, { clientY: y });
      fireEvent.click(tile);
      expect(rendered.selected, c.name).toEqual(c.selects ? ["b"] : []);
      rendered.unmount();
    }
  });

  it("a drag turns the wheel and snaps onto the nearest space when released", () => {
    renderWheel([space("a"), space("b"), space("c")], "a");
    openWheel();
    fireEvent.pointerDown(screen.getByTestId("wheel-backdrop"), { button: 0, clientY: 500 });
    // 0.35 degrees per pixel: 120 px up turns 42 degrees, nearer to b (32) than to c (64).
    fireEvent.pointerMove(window, { clientY: 380 });
    expect(within(wheel()).getByText("b", { selector: ".text-3xl" })).toBeInTheDocument();
    fireEvent.pointerUp(window, { clientY: 380 });
    expect(tileY("b")).toBeCloseTo(0, 6);
    // The click that ends the drag does not close the wheel.
    fireEvent.click(screen.getByTestId("wheel-backdrop"));
    expect(wheel()).toBeInTheDocument();
  });
});
