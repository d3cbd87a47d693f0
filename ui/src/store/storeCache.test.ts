import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend } from "@/ipc/testing";
import { installFakeStore } from "./fakeStore";
import {
  getStoreLoad,
  getStoreSave,
  initStore,
  isLegacyStoreKey,
  requestStoreLoad,
  retryStoreLoad,
  retryStoreSaves,
  storeAdopt,
  storeDelete,
  storeGet,
  storeSet,
} from "./storeCache";

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("storeGet", () => {
  it("parses the cached text and reads damaged or missing text as absent", async () => {
    installFakeStore({ list: "[1,2]", text: '"hello"', broken: "{not json", empty: "" });
    await initStore();
    const cases: [string, unknown][] = [
      ["list", [1, 2]],
      ["text", "hello"],
      ["broken", null],
      ["empty", null],
      ["missing", null],
    ];
    for (const [key, expected] of cases) expect(storeGet(key), key).toEqual(expected);
  });
});

describe("storeSet", () => {
  it("sends exactly one save_store per change and nothing for an equal value", async () => {
    const store = installFakeStore({ spaces: '[{"id":"a"}]' });
    await initStore();
    const cases: { value: unknown; sends: string[] }[] = [
      { value: [{ id: "a" }], sends: [] },
      { value: [{ id: "b" }], sends: ['[{"id":"b"}]'] },
      { value: [{ id: "b" }], sends: [] },
      { value: null, sends: ["null"] },
    ];
    for (const { value, sends } of cases) {
      const before = store.argsOf("save_store").length;
      storeSet("spaces", value);
      expect(
        store.argsOf("save_store").slice(before).map((args) => args.value),
        JSON.stringify(value),
      ).toEqual(sends);
    }
    expect(store.argsOf("save_store").every((args) => args.key === "spaces")).toBe(true);
  });

  it("sends nothing and keeps the old value for values without JSON text", async () => {
    const store = installFakeStore({ key: "1" });
    await initStore();
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    const cases: [string, unknown][] = [
      ["undefined", undefined],
      ["function", () => 1],
      ["symbol", Symbol("s")],
      ["bigint", BigInt(5)],
      ["circular", circular],
    ];
    for (const [name, value] of cases) {
      storeSet("key", value);
      expect(storeGet("key"), name).toBe(1);
    }
    expect(store.argsOf("save_store")).toEqual([]);
  });

  it("does not retry a failed save and keeps the new value", async () => {
    const store = installFakeStore();
    store.backend.handle("save_store", () => Promise.reject("No space left on device (os error 28)"));
    await initStore();
    storeSet("key", { a: 1 });
    await flush();
    storeSet("key", { a: 1 });
    await flush();
    expect(store.argsOf("save_store")).toHaveLength(1);
    expect(storeGet("key")).toEqual({ a: 1 });
  });
});

describe("failed writes", () => {
  const FULL = "No space left on device (os error 28)";

  it("are reported until a retry sends the values the cache holds now", async () => {
    const store = installFakeStore({ gone: "1" });
    let refuse = true;
    store.backend.handle("save_store", ({ key, value }) => {
      if (refuse) return Promise.reject(FULL);
      store.files.set(key as string, value as string);
      return null;
    });
    store.backend.handle("delete_store", ({ key }) => {
      if (refuse) return Promise.reject(FULL);
      store.files.delete(key as string);
      return null;
    });
    await initStore();
    expect(getStoreSave()).toEqual({ state: "saved" });
    storeSet("a", 1);
    storeSet("a", 2);
    storeDelete("gone");
    await flush();
    expect(getStoreSave()).toEqual({ state: "failed", error: FULL, keys: 2 });
    expect(storeGet("a")).toBe(2);

    refuse = false;
    retryStoreSaves();
    await flush();
    expect(getStoreSave()).toEqual({ state: "saved" });
    expect(store.argsOf("save_store").slice(2)).toEqual([{ key: "a", value: "2" }]);
    expect(store.files.get("a")).toBe("2");
    expect(store.files.has("gone")).toBe(false);
  });

  it("are settled by the newest write of the key, or by an agent's value", async () => {
    const store = installFakeStore();
    const answers: (() => void)[] = [];
    store.backend.handle(
      "save_store",
      ({ value }) => new Promise<null>((resolve, reject) => answers.push(() => (value === '"bad"' ? reject(FULL) : resolve(null)))),
    );
    await initStore();
    storeSet("k", "bad");
    storeSet("k", "good");
    // The older write fails after the newer one landed: the key is saved.
    answers[1]();
    answers[0]();
    await flush();
    expect(getStoreSave()).toEqual({ state: "saved" });

    storeSet("k", "bad");
    answers[2]();
    await flush();
    expect(getStoreSave().state).toBe("failed");
    storeAdopt("k", "from an agent");
    expect(getStoreSave()).toEqual({ state: "saved" });
  });
});

describe("storeDelete", () => {
  it("forgets the value and sends delete_store even when a delete fails", async () => {
    const store = installFakeStore({ key: "1" });
    store.backend.handle("delete_store", () => Promise.reject("Permission denied (os error 13)"));
    await initStore();
    storeDelete("key");
    await flush();
    expect(storeGet("key")).toBeNull();
    expect(store.argsOf("delete_store")).toEqual([{ key: "key" }]);
  });
});

describe("initStore", () => {
  it("leaves the cache empty and sends nothing without a back end", async () => {
    installFakeStore({ key: "1" }).backend.uninstall();
    await initStore();
    expect(getStoreLoad()).toEqual({ state: "unavailable" });
    expect(storeGet("key")).toBeNull();
  });

  it("after a failed load keeps edits in memory only until a retry loads the store", async () => {
    const store = installFakeStore({ "brambleyard-spaces": '[{"id":"a","name":"Real"}]' });
    store.backend.handle("load_all_store", () => Promise.reject("Permission denied (os error 13)"));
    localStorage.setItem("brambleyard-spaces", "[]");
    await initStore();
    expect(getStoreLoad()).toEqual({ state: "failed", error: "Permission denied (os error 13)" });

    storeSet("brambleyard-spaces", []);
    storeDelete("brambleyard-active-space");
    expect(storeGet("brambleyard-spaces")).toEqual([]);
    expect(store.argsOf("save_store")).toEqual([]);
    expect(store.argsOf("delete_store")).toEqual([]);
    // The legacy copy cannot be judged against an unread store, so it stays.
    expect(localStorage.getItem("brambleyard-spaces")).toBe("[]");

    store.backend.handle("load_all_store", () => [...store.files]);
    await retryStoreLoad();
    expect(getStoreLoad()).toEqual({ state: "loaded" });
    expect(storeGet("brambleyard-spaces")).toEqual([{ id: "a", name: "Real" }]);
    expect(localStorage.getItem("brambleyard-spaces")).toBeNull();
    expect(store.files.get("brambleyard-spaces")).toBe('[{"id":"a","name":"Real"}]');
    storeSet("brambleyard-spaces", []);
    expect(store.argsOf("save_store")).toEqual([{ key: "brambleyard-spaces", value: "[]" }]);
  });

  it("takes the answer of a load asked for ahead once; the next start asks again", async () => {
    const store = installFakeStore({ key: "1" });
    const loads = () => store.backend.calls.filter((call) => call.command === "load_all_store").length;
    requestStoreLoad();
    requestStoreLoad();
    expect(loads()).toBe(1);
    store.files.set("key", "2");
    await initStore();
    expect(loads()).toBe(1);
    expect(getStoreLoad()).toEqual({ state: "loaded" });
    expect(storeGet("key")).toBe(1);
    await initStore();
    expect(loads()).toBe(2);
    expect(storeGet("key")).toBe(2);
  });

  it("reports a load asked for ahead that failed, and a retry asks again", async () => {
    const store = installFakeStore({ key: "1" });
    store.backend.handle("load_all_store", () => Promise.reject("Permission denied (os error 13)"));
    requestStoreLoad();
    await flush();
    store.backend.handle("load_all_store", () => [...store.files]);
    await initStore();
    expect(getStoreLoad()).toEqual({ state: "failed", error: "Permission denied (os error 13)" });
    await retryStoreLoad();
    expect(getStoreLoad()).toEqual({ state: "loaded" });
    expect(storeGet("key")).toBe(1);
  });

  it("asks nothing ahead without a back end", async () => {
    const store = installFakeStore({ key: "1" });
    store.backend.uninstall();
    requestStoreLoad();
    installFakeBackend().handle("load_all_store", () => [["key", "3"]]);
    await initStore();
    expect(storeGet("key")).toBe(3);
  });

  it("treats a listing that is not a list of pairs as failed, and skips bad pairs", async () => {
    const backend = installFakeBackend();
    backend.handle("load_all_store", () => ({ key: "1" }));
    await initStore();
    expect(getStoreLoad().state).toBe("failed");

    backend.handle("load_all_store", () => [["good", "1"], ["short"], [3, "2"], "x", ["other", 4]]);
    await retryStoreLoad();
    expect(getStoreLoad().state).toBe("loaded");
    expect(storeGet("good")).toBe(1);
    expect(storeGet("other")).toBeNull();
  });
});

describe("legacy local-storage migration", () => {
  it("recognises exactly the keys older versions kept locally", () => {
    const cases: [string, boolean][] = [
      ["brambleyard-spaces", true],
      ["brambleyard-active-space", true],
      ["brambleyard-terminal-fontsize", true],
      ["brambleyard-tools-sidebar-open", true],
      ["brambleyard-tools-sidebar-", true],
      ["brambleyard-layout-0b6c", true],
      ["brambleyard-browser-0b6c", true],
      ["brambleyard-spaces-old", false],
      ["brambleyard-startup-agents-0b6c", false],
      ["brambleyard-launcher-apps-0b6c", false],
      ["brambleyard-terminal-title-a-b", false],
      ["brambleyard-native-window-bar", false],
      ["brambleyard-sound-notifications", false],
      ["brambleyard-layout", false],
      ["xbrambleyard-spaces", false],
    ];
    for (const [key, expected] of cases) expect(isLegacyStoreKey(key), key).toBe(expected);
  });

  it("moves local values the store lacks, drops those it has, and leaves other keys", async () => {
    const store = installFakeStore({ "brambleyard-active-space": '"stored"' });
    localStorage.setItem("brambleyard-spaces", '[{"id":"a","name":"A"}]');
    localStorage.setItem("brambleyard-active-space", '"local"');
    localStorage.setItem("brambleyard-startup-agents-a", '{"p":"claude"}');
    localStorage.setItem("brambleyard-sound-notifications", "false");
    await initStore();

    expect(storeGet("brambleyard-spaces")).toEqual([{ id: "a", name: "A" }]);
    expect(storeGet("brambleyard-active-space")).toBe("stored");
    expect(store.argsOf("save_store")).toEqual([{ key: "brambleyard-spaces", value: '[{"id":"a","name":"A"}]' }]);
    expect(localStorage.getItem("brambleyard-spaces")).toBeNull();
    expect(localStorage.getItem("brambleyard-active-space")).toBeNull();
    expect(localStorage.getItem("brambleyard-startup-agents-a")).toBe('{"p":"claude"}');
    expect(localStorage.getItem("brambleyard-sound-notifications")).toBe("false");
  });

  it("keeps the local copy when saving it to the store fails", async () => {
    const store = installFakeStore();
    store.backend.handle("save_store", () => Promise.reject("Read-only file system (os error 30)"));
    localStorage.setItem("brambleyard-layout-a", '{"type":"terminal","id":"t"}');
    await initStore();
    expect(storeGet("brambleyard-layout-a")).toEqual({ type: "terminal", id: "t" });
    expect(localStorage.getItem("brambleyard-layout-a")).toBe('{"type":"terminal","id":"t"}');
  });

  it("logs a failing local storage and starts anyway", async () => {
    installFakeStore({ key: "1" });
    localStorage.setItem("brambleyard-spaces", "[]");
    const error = new DOMException("denied", "SecurityError");
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw error;
    });
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await initStore();
    expect(log).toHaveBeenCalledWith("[store] legacy localStorage migration failed", error);
    expect(getStoreLoad().state).toBe("loaded");
    expect(storeGet("key")).toBe(1);
  });
});
