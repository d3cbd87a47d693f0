import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook } from "@testing-library/react";
import { takePendingCommand } from "@/agents/pendingCommands";
import { installFakeStore, type FakeStore } from "@/store/fakeStore";
import { initStore, storeGet, storeSet } from "@/store/storeCache";
import { useAiControlMirror } from "./useAiControlMirror";

let store: FakeStore;

beforeEach(async () => {
  localStorage.clear();
  store = installFakeStore({
    "brambleyard-terminal-title-B-p1": '"Old"',
    "brambleyard-launcher-apps-A": "[]",
  });
  await initStore();
});

afterEach(() => store.backend.uninstall());

const tree = { type: "split", id: "s", direction: "h", ratio: 0.5, first: { type: "terminal", id: "t1" }, second: { type: "terminal", id: "t2" } };

describe("the AI-control mirror", () => {
  it("puts each area's value into the cache for any space and never writes back", async () => {
    renderHook(() => useAiControlMirror());
    await act(async () => {});
    const cases: { name: string; change: Record<string, unknown>; key: string; value: unknown }[] = [
      { name: "apps, bad element kept", change: { area: "apps", spaceId: "A", data: [{ id: "a", name: "n", command: "c" }, { id: 5 }] }, key: "brambleyard-launcher-apps-A", value: [{ id: "a", name: "n", command: "c" }, { id: 5 }] },
      { name: "terminals", change: { area: "terminals", spaceId: "B", data: tree, paneId: "t2", title: "Build", command: "make" }, key: "brambleyard-layout-B", value: tree },
      { name: "terminals title", change: { area: "terminals", spaceId: "B", data: tree, paneId: "t2", title: "Build" }, key: "brambleyard-terminal-title-B-t2", value: "Build" },
      { name: "title", change: { area: "terminalTitle", spaceId: "B", data: null, paneId: "t1", title: "Logs" }, key: "brambleyard-terminal-title-B-t1", value: "Logs" },
      { name: "empty title deletes", change: { area: "terminalTitle", spaceId: "B", data: null, paneId: "p1", title: "" }, key: "brambleyard-terminal-title-B-p1", value: null },
      { name: "browser", change: { area: "browser", spaceId: "C", data: { action: "navigate", url: "https://a.b/" } }, key: "brambleyard-browser-C", value: "https://a.b/" },
      { name: "back is no address", change: { area: "browser", spaceId: "D", data: { action: "back" } }, key: "brambleyard-browser-D", value: null },
      { name: "apps data not an array", change: { area: "apps", spaceId: "A2", data: { id: "x" } }, key: "brambleyard-launcher-apps-A2", value: null },
      { name: "terminals data not an object", change: { area: "terminals", spaceId: "E", data: [tree] }, key: "brambleyard-layout-E", value: null },
      { name: "kanban is the view's", change: { area: "kanban", spaceId: "F", data: { columns: [] } }, key: "brambleyard-kanban-F", value: null },
    ];
    for (const { name, change, key, value } of cases) {
      act(() => store.backend.emit("ai-control-state-changed", change));
      expect(storeGet(key), name).toEqual(value);
    }
    expect(store.argsOf("save_store")).toEqual([]);
    expect(store.argsOf("delete_store")).toEqual([]);
    expect(takePendingCommand("t2")).toBe("make");

    // A view writing the value it was told sends nothing either.
    storeSet("brambleyard-layout-B", tree);
    storeSet("brambleyard-browser-C", "https://a.b/");
    expect(store.argsOf("save_store")).toEqual([]);
  });

  it("registers a pane's command once, even when a view registers it again after the take", async () => {
    renderHook(() => useAiControlMirror());
    await act(async () => {});
    const change = { area: "terminals", spaceId: "B", data: tree, paneId: "t9", command: "npm test" };
    act(() => store.backend.emit("ai-control-state-changed", change));
    expect(takePendingCommand("t9")).toBe("npm test");
    act(() => store.backend.emit("ai-control-state-changed", change));
    expect(takePendingCommand("t9")).toBeUndefined();
  });
});
