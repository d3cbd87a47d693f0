import { describe, expect, it } from "vitest";
import type { Pane } from "@/panes/paneTree";
import { installFakeStore, type FakeStore } from "@/store/fakeStore";
import { initStore } from "@/store/storeCache";
import { terminalIds } from "@/panes/paneTree";
import { createSpacesModel, type CreateSpaceRequest } from "./spacesModel";

const request = (name: string, extra: Partial<CreateSpaceRequest> = {}): CreateSpaceRequest => ({
  name,
  hue: 200,
  terminalGrid: { rows: 1, cols: 1 },
  ...extra,
});

async function startWith(files: Record<string, string> = {}): Promise<FakeStore> {
  const store = installFakeStore(files);
  await initStore();
  return store;
}

const stored = (store: FakeStore, key: string) => {
  const text = store.files.get(key);
  return text === undefined ? undefined : JSON.parse(text);
};

describe("spaces model start", () => {
  it("writes the list only when it is missing or differs, never over a damaged one", async () => {
    const valid = '[{"id":"a","name":"A","hue":1,"pinned":true}]';
    const cases: { name: string; files: Record<string, string>; saves: unknown[]; spaces: string[] }[] = [
      { name: "first start", files: {}, saves: [{ key: "brambleyard-spaces", value: "[]" }], spaces: [] },
      { name: "same text", files: { "brambleyard-spaces": valid }, saves: [], spaces: ["a"] },
      { name: "not an array", files: { "brambleyard-spaces": '{"id":"a"}' }, saves: [], spaces: [] },
      {
        name: "an element without a name",
        files: { "brambleyard-spaces": '[{"id":"a","name":"A","hue":1,"pinned":true},{"id":"b"}]' },
        saves: [],
        spaces: ["a"],
      },
    ];
    for (const { name, files, saves, spaces } of cases) {
      const store = await startWith(files);
      const model = createSpacesModel();
      expect(model.getSnapshot().spaces.map((space) => space.id), name).toEqual(spaces);
      expect(store.argsOf("save_store"), name).toEqual(saves);
    }
  });

  it("has no active space when the stored id names no space or is not text", async () => {
    for (const active of ['"gone"', "42", "not json"]) {
      await startWith({ "brambleyard-spaces": '[{"id":"a","name":"A","hue":1,"pinned":true}]', "brambleyard-active-space": active });
      const snapshot = createSpacesModel().getSnapshot();
      expect(snapshot.activeSpace, active).toBeNull();
      expect(snapshot.mountedSpaceIds, active).toEqual([]);
    }
  });
});

describe("createSpace", () => {
  it("refuses blank names without calling the back end", async () => {
    const store = await startWith();
    const model = createSpacesModel();
    for (const name of ["", "   ", "\t\n"]) {
      expect(await model.createSpace(request(name)), JSON.stringify(name)).toEqual({
        ok: false,
        reason: "error",
        message: "Name cannot be empty.",
      });
    }
    expect(store.backend.calls.map((call) => call.command)).toEqual(["load_all_store", "save_store"]);
  });

  it("stores the space, its board, its grid and its startup agents, and activates it", async () => {
    const store = await startWith();
    const model = createSpacesModel();
    const result = await model.createSpace(
      request("  Alpha ", {
        terminalGrid: { rows: 2, cols: 3 },
        workdir: "/home/me/alpha",
        startupCommands: ["claude", "", "codex", "  ", "", "pi"],
      }),
    );
    expect(result).toEqual({ ok: true });
    const [space] = stored(store, "brambleyard-spaces");
    expect(space).toEqual({ id: space.id, name: "Alpha", hue: 200, pinned: true, workdir: "/home/me/alpha" });
    expect(stored(store, "brambleyard-active-space")).toBe(space.id);
    expect(store.boards).toEqual(new Set([space.id]));

    const tree: Pane = stored(store, "brambleyard-layout-" + space.id);
    const ids = terminalIds(tree);
    expect(ids).toHaveLength(6);
    expect(stored(store, "brambleyard-startup-agents-" + space.id)).toEqual({
      [ids[0]]: "claude",
      [ids[2]]: "codex",
      [ids[5]]: "pi",
    });
    expect(model.getSnapshot().activeSpace?.id).toBe(space.id);
    expect(model.getSnapshot().mountedSpaceIds).toEqual([space.id]);
  });

  it("stores no startup agents when every command is empty or missing", async () => {
    for (const startupCommands of [undefined, [], ["", ""]]) {
      const store = await startWith();
      await createSpacesModel().createSpace(request("A", { terminalGrid: { rows: 1, cols: 2 }, startupCommands }));
      const keys = [...store.files.keys()];
      expect(keys.some((key) => key.startsWith("brambleyard-startup-agents-")), String(startupCommands)).toBe(false);
    }
  });

  it("creates nothing when the board cannot be created", async () => {
    const store = await startWith();
    store.backend.handle("initialize_kanban_board", () => Promise.reject("Permission denied (os error 13)"));
    const model = createSpacesModel();
    expect(await model.createSpace(request("A"))).toEqual({
      ok: false,
      reason: "error",
      message: "Permission denied (os error 13)",
    });
    expect(model.getSnapshot().spaces).toEqual([]);
    expect([...store.files.keys()]).toEqual(["brambleyard-spaces"]);
  });

  it("keeps every space when creates and deletes overlap", async () => {
    const store = await startWith({ "brambleyard-spaces": '[{"id":"old","name":"Old","hue":1,"pinned":true}]' });
    const model = createSpacesModel();
    await Promise.all([
      model.createSpace(request("A")),
      model.createSpace(request("B")),
      model.deleteSpace("old"),
      model.createSpace(request("C")),
    ]);
    const names = (stored(store, "brambleyard-spaces") as { name: string }[]).map((space) => space.name);
    expect(names).toEqual(["A", "B", "C"]);
    expect(model.getSnapshot().spaces.map((space) => space.name)).toEqual(["A", "B", "C"]);
  });
});

describe("deleteSpace", () => {
  it("removes the space's keys and board and leaves no active space when it was active", async () => {
    const store = await startWith();
    const model = createSpacesModel();
    await model.createSpace(request("A"));
    await model.createSpace(request("B"));
    const [a, b] = model.getSnapshot().spaces;
    store.files.set("brambleyard-browser-" + b.id, '"https://b.dev"');
    store.files.set("brambleyard-launcher-apps-" + b.id, "[]");
    store.files.set("brambleyard-startup-agents-" + b.id, '{"p":"claude"}');
    store.files.set("brambleyard-terminal-title-" + b.id + "-p", '"build"');
    store.backend.handle("delete_kanban_board", () => Promise.reject("Is a directory (os error 21)"));

    await model.deleteSpace(b.id);
    expect(store.argsOf("delete_store").map((args) => args.key)).toEqual([
      "brambleyard-layout-" + b.id,
      "brambleyard-browser-" + b.id,
      "brambleyard-launcher-apps-" + b.id,
      "brambleyard-startup-agents-" + b.id,
      "brambleyard-active-space",
    ]);
    expect(store.files.get("brambleyard-terminal-title-" + b.id + "-p")).toBe('"build"');
    expect(stored(store, "brambleyard-spaces").map((space: { id: string }) => space.id)).toEqual([a.id]);
    expect(model.getSnapshot().activeSpace).toBeNull();
    expect(store.files.has("brambleyard-active-space")).toBe(false);
  });

  it("keeps the active space when another one is deleted", async () => {
    await startWith();
    const model = createSpacesModel();
    await model.createSpace(request("A"));
    await model.createSpace(request("B"));
    const [a, b] = model.getSnapshot().spaces;
    await model.deleteSpace(a.id);
    expect(model.getSnapshot().activeSpace?.id).toBe(b.id);
  });
});

describe("updateSpace and togglePin", () => {
  it("applies patches field by field and ignores a blank name", async () => {
    const start = { id: "a", name: "A", hue: 10, pinned: true, workdir: "/w", defaultUrl: "https://a.dev", iconDataUrl: "data:image/png;base64,AA==" };
    const cases: { name: string; patch: Record<string, unknown>; expected: Record<string, unknown> }[] = [
      { name: "blank name with a hue", patch: { name: "  ", hue: 99 }, expected: start },
      { name: "trimmed name", patch: { name: " Beta " }, expected: { ...start, name: "Beta" } },
      { name: "undefined leaves fields", patch: { name: undefined, workdir: undefined, hue: 5 }, expected: { ...start, hue: 5 } },
      { name: "empty workdir removes it", patch: { workdir: "" }, expected: { ...start, workdir: undefined } },
      { name: "empty url removes it", patch: { defaultUrl: "" }, expected: { ...start, defaultUrl: undefined } },
      { name: "null icon removes it", patch: { iconDataUrl: null }, expected: { ...start, iconDataUrl: undefined } },
      { name: "new folder", patch: { workdir: "/x" }, expected: { ...start, workdir: "/x" } },
    ];
    for (const { name, patch, expected } of cases) {
      const store = await startWith({ "brambleyard-spaces": JSON.stringify([start]) });
      const model = createSpacesModel();
      model.updateSpace("a", patch);
      expect(stored(store, "brambleyard-spaces"), name).toEqual([JSON.parse(JSON.stringify(expected))]);
    }
  });

  it("flips the pin of one space only", async () => {
    const store = await startWith({
      "brambleyard-spaces": '[{"id":"a","name":"A","hue":1,"pinned":true},{"id":"b","name":"B","hue":2,"pinned":true}]',
    });
    const model = createSpacesModel();
    model.togglePin("a");
    expect(model.getSnapshot().pinned.map((space) => space.id)).toEqual(["b"]);
    model.togglePin("a");
    expect(stored(store, "brambleyard-spaces").map((space: { pinned: boolean }) => space.pinned)).toEqual([true, true]);
  });
});
