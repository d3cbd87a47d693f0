import { act, renderHook } from "@testing-library/react";
import { activePaneIdsOf, activeSpaceIdsOf, applyActivity, type ActivityMap } from "./agentActivity";
import { beginPaneDrag, currentPaneDragPayload, endPaneDrag } from "./paneDragStore";
import { usePaneDragHover } from "./usePaneDragHover";

test("usePaneDragHover follows the pane under the pointer while a drag runs", () => {
  document.body.innerHTML = `<div data-pane-id="p1"><span id="inside"></span></div><div id="outside"></div>`;
  let under: Element | null = null;
  const original = document.elementFromPoint;
  document.elementFromPoint = () => under;
  const move = (id: string) =>
    act(() => {
      under = document.getElementById(id);
      document.dispatchEvent(new MouseEvent("mousemove", { clientX: 1, clientY: 1 }));
    });
  try {
    const { result } = renderHook(() => [usePaneDragHover("p1"), usePaneDragHover("p2")]);
    move("inside");
    expect(result.current).toEqual([false, false]);
    act(() => beginPaneDrag("@src/"));
    move("inside");
    expect(result.current).toEqual([true, false]);
    expect(currentPaneDragPayload()).toBe("@src/");
    move("outside");
    expect(result.current).toEqual([false, false]);
    move("inside");
    act(() => endPaneDrag());
    expect(result.current).toEqual([false, false]);
    expect(currentPaneDragPayload()).toBeNull();
  } finally {
    document.elementFromPoint = original;
  }
});

test("activity reports build the active spaces and panes", () => {
  const steps: [string, string, boolean][] = [
    ["s1", "a", true],
    ["s1", "b", true],
    ["s2", "c", true],
    ["s1", "a", false],
    ["s2", "c", false],
    ["s2", "zzz", false],
  ];
  let map: ActivityMap = new Map();
  for (const [space, pane, active] of steps) map = applyActivity(map, space, pane, active);
  expect([...activeSpaceIdsOf(map)]).toEqual(["s1"]);
  expect([...activePaneIdsOf(map)]).toEqual(["s1:b"]);
  expect(applyActivity(map, "s1", "b", true)).toBe(map);
});
