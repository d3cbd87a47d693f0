import { act, renderHook, waitFor } from "@testing-library/react";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { initStore, storeGet } from "@/store/storeCache";
import { usePaneLayout } from "./usePaneLayout";
import type { Pane } from "./paneTree";

const pair: Pane = {
  type: "split",
  id: "s1",
  direction: "h",
  ratio: 0.5,
  first: { type: "terminal", id: "a" },
  second: { type: "terminal", id: "b" },
};

let backend: FakeBackend;

async function startWith(stored: Record<string, unknown>) {
  backend = installFakeBackend();
  backend.handle("load_all_store", () => Object.entries(stored).map(([key, value]) => [key, JSON.stringify(value)]));
  backend.handle("save_store", () => null);
  backend.handle("delete_store", () => null);
  await initStore();
}

afterEach(() => backend.uninstall());

test("a stored tree is used and a broken one is replaced by one fresh terminal", async () => {
  const cases: { name: string; stored: unknown; terminals: number }[] = [
    { name: "valid", stored: pair, terminals: 2 },
    { name: "duplicate ids", stored: { ...pair, second: { type: "terminal", id: "a" } }, terminals: 1 },
    { name: "ratio out of range", stored: { ...pair, ratio: 3 }, terminals: 1 },
  ];
  for (const { name, stored, terminals } of cases) {
    const spaceId = `space-${name.replace(/\W/g, "")}`;
    await startWith({ [`brambleyard-layout-${spaceId}`]: stored });
    const { result, unmount } = renderHook(() => usePaneLayout(spaceId));
    const root = result.current.root;
    expect(root.type === "terminal" ? 1 : 2, name).toBe(terminals);
    // The first value is written back, replacing the broken one.
    expect(storeGet(`brambleyard-layout-${spaceId}`), name).toEqual(root);
    unmount();
    backend.uninstall();
  }
});

test("agent events replace the tree only for this space and only with a valid tree", async () => {
  await startWith({ "brambleyard-layout-S": pair });
  const pending: [string, string][] = [];
  const setPendingCommand = (paneId: string, command: string) => pending.push([paneId, command]);
  const { result } = renderHook(() => usePaneLayout("S", { setPendingCommand }));
  await waitFor(() => expect(backend.calls.length).toBeGreaterThan(0));
  await act(async () => {});

  const grown: Pane = { ...pair, second: { type: "split", id: "s2", direction: "v", ratio: 0.5, first: pair.second, second: { type: "terminal", id: "c" } } };
  const ignored = [
    { area: "terminals", spaceId: "other", data: grown },
    { area: "terminalTitle", spaceId: "S", paneId: "a", title: "x", data: grown },
    { area: "terminals", spaceId: "S", data: null },
    { area: "terminals", spaceId: "S", data: { type: "split", id: "s1" } },
    { area: "terminals", spaceId: "S", paneId: "c", command: "codex", data: { ...grown, ratio: 0 } },
  ];
  for (const event of ignored) {
    act(() => backend.emit("ai-control-state-changed", event));
    expect(result.current.root, JSON.stringify(event)).toEqual(pair);
  }
  expect(pending).toEqual([]);

  act(() =>
    backend.emit("ai-control-state-changed", { area: "terminals", spaceId: "S", paneId: "c", command: "codex", title: "Review", data: grown }),
  );
  expect(result.current.root).toEqual(grown);
  expect(pending).toEqual([["c", "codex"]]);
  expect(storeGet("brambleyard-terminal-title-S-c")).toBe("Review");
  expect(storeGet("brambleyard-layout-S")).toEqual(grown);
});

test("operations apply to the current tree and removing the last terminal starts a new one", async () => {
  await startWith({ "brambleyard-layout-S": pair });
  const { result } = renderHook(() => usePaneLayout("S"));
  act(() => result.current.split("b", "v", "c"));
  act(() => result.current.updateRatio("s1", 0.02));
  act(() => result.current.move("c", "a", "center"));
  expect(result.current.root).toMatchObject({ id: "s1", ratio: 0.1, first: { id: "c" }, second: { first: { id: "b" }, second: { id: "a" } } });
  act(() => result.current.remove("s1"));
  const fresh = result.current.root;
  expect(fresh.type).toBe("terminal");
  expect(["a", "b", "c"]).not.toContain(fresh.id);
  expect(storeGet("brambleyard-layout-S")).toEqual(fresh);
});
