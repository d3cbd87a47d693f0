import { describe, expect, it } from "vitest";
import type { Space } from "@/spaces/space";
import {
  draggedRotation,
  openingRotation,
  placeTile,
  rotationRange,
  scrolledRotation,
  selectedIndex,
  snappedRotation,
  wheelSpaces,
} from "./wheelGeometry";

const space = (id: string, pinned: boolean): Space => ({ id, name: id.toUpperCase(), hue: 0, pinned });

describe("wheel spaces", () => {
  it("rides the pinned spaces, or all of them when none is pinned", () => {
    const cases: { name: string; spaces: Space[]; ids: string[] }[] = [
      { name: "none pinned", spaces: [space("a", false), space("b", false)], ids: ["a", "b"] },
      { name: "one pinned", spaces: [space("a", false), space("b", true), space("c", false)], ids: ["b"] },
      { name: "stored order kept", spaces: [space("c", true), space("a", false), space("b", true)], ids: ["c", "b"] },
      { name: "empty", spaces: [], ids: [] },
    ];
    for (const c of cases) {
      expect(wheelSpaces(c.spaces).map((each) => each.id), c.name).toEqual(c.ids);
    }
  });

  it("opens on the active space, or on the first when the active one is not on the wheel", () => {
    const onWheel = [space("a", true), space("b", true), space("c", true)];
    const cases: { activeId: string | null; rotation: number }[] = [
      { activeId: "c", rotation: 64 },
      { activeId: "a", rotation: 0 },
      { activeId: "elsewhere", rotation: 0 },
      { activeId: null, rotation: 0 },
    ];
    for (const c of cases) expect(openingRotation(onWheel, c.activeId), String(c.activeId)).toBe(c.rotation);
  });
});

describe("wheel rotation", () => {
  it("selects the nearest space and snaps onto it, clamped to the ends", () => {
    const cases: { rotation: number; count: number; index: number | null; snapped: number }[] = [
      { rotation: 0, count: 3, index: 0, snapped: 0 },
      { rotation: 15.9, count: 3, index: 0, snapped: 0 },
      { rotation: 16, count: 3, index: 1, snapped: 32 },
      { rotation: 47, count: 3, index: 1, snapped: 32 },
      { rotation: -20, count: 3, index: 0, snapped: 0 },
      { rotation: 84, count: 3, index: 2, snapped: 64 },
      { rotation: 7, count: 1, index: 0, snapped: 0 },
      { rotation: 12, count: 0, index: null, snapped: 0 },
    ];
    for (const c of cases) {
      const name = `${c.rotation} of ${c.count}`;
      expect(selectedIndex(c.rotation, c.count), name).toBe(c.index);
      expect(snappedRotation(c.rotation, c.count), name).toBe(c.snapped);
    }
  });

  it("scrolls and drags at most 20 degrees past either end", () => {
    expect(rotationRange(0)).toBe(0);
    expect(rotationRange(4)).toBe(96);
    const cases: { name: string; result: number; expected: number }[] = [
      { name: "scroll down", result: scrolledRotation(0, 100, 4), expected: 12 },
      { name: "scroll up past the start", result: scrolledRotation(0, -1000, 4), expected: -20 },
      { name: "scroll far past the end", result: scrolledRotation(90, 5000, 4), expected: 116 },
      { name: "scroll with no spaces", result: scrolledRotation(0, 5000, 0), expected: 20 },
      { name: "drag the pointer up turns forward", result: draggedRotation(32, -20, 4), expected: 39 },
      { name: "drag the pointer down turns back", result: draggedRotation(32, 20, 4), expected: 25 },
      { name: "drag past the start", result: draggedRotation(0, 400, 4), expected: -20 },
    ];
    for (const c of cases) expect(c.result, c.name).toBeCloseTo(c.expected, 9);
  });
});

describe("tile placement", () => {
  it("puts the selected tile at the selection point and later tiles below it", () => {
    const selected = placeTile(2, 64, true)!;
    expect(selected).toMatchObject({ angle: 0, scale: 1, opacity: 1 });
    expect(selected.x).toBeCloseTo(260, 9);
    expect(selected.y).toBeCloseTo(0, 9);

    const below = placeTile(3, 64, false)!;
    expect(below.angle).toBe(32);
    expect(below.x).toBeCloseTo(-40 + 300 * Math.cos((32 * Math.PI) / 180), 9);
    expect(below.y).toBeCloseTo(300 * Math.sin((32 * Math.PI) / 180), 9);
    expect(below.scale).toBe(0.72);
    expect(below.opacity).toBeCloseTo(0.65 - 0.4 * 0.32, 9);

    const above = placeTile(0, 64, false)!;
    expect(above.angle).toBe(-64);
    expect(above.y).toBeLessThan(0);
  });

  it("draws only the tiles within 100 degrees of the selection point", () => {
    const drawn = (rotation: number, count: number) =>
      Array.from({ length: count }, (_, index) => index).filter((index) => placeTile(index, rotation, false) !== null);
    const cases: { name: string; rotation: number; count: number; indices: number[] }[] = [
      { name: "eight spaces, first selected", rotation: 0, count: 8, indices: [0, 1, 2, 3] },
      { name: "eight spaces, fourth selected", rotation: 96, count: 8, indices: [0, 1, 2, 3, 4, 5, 6] },
      { name: "overscrolled before the first", rotation: -20, count: 8, indices: [0, 1, 2] },
      { name: "exactly 100 degrees away is drawn", rotation: 28, count: 6, indices: [0, 1, 2, 3, 4] },
    ];
    for (const c of cases) expect(drawn(c.rotation, c.count), c.name).toEqual(c.indices);
    // After snapping at most seven tiles remain, whatever the rotation.
    for (let rotation = -20; rotation <= 244; rotation += 3) {
      expect(drawn(snappedRotation(rotation, 8), 8).length).toBeLessThanOrEqual(7);
    }
  });

  it("fades unselected tiles with their distance, down to 0.25", () => {
    const cases: { angle: number; opacity: number }[] = [
      { angle: 0, opacity: 0.65 },
      { angle: 50, opacity: 0.45 },
      { angle: -100, opacity: 0.25 },
    ];
    for (const c of cases) expect(placeTile(0, -c.angle, false)!.opacity, String(c.angle)).toBeCloseTo(c.opacity, 9);
  });
});
