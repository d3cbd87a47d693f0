import { afterEach, describe, expect, it, vi } from "vitest";
import { listenDocument, listenShared, listenWindow } from "./events";

afterEach(() => vi.restoreAllMocks());

describe("listenShared", () => {
  it("registers one native listener per type and flags and removes it with the last subscriber", () => {
    const target = new EventTarget();
    const add = vi.spyOn(target, "addEventListener");
    const remove = vi.spyOn(target, "removeEventListener");
    const heard: string[] = [];
    const a = () => heard.push("a");
    const b = () => heard.push("b");

    const offA = listenShared(target, "resize", a);
    const offB = listenShared(target, "resize", b);
    const offCapture = listenShared(target, "resize", a, true);
    const offPassive = listenShared(target, "resize", a, { passive: true });
    expect(add).toHaveBeenCalledTimes(3);

    target.dispatchEvent(new Event("resize"));
    expect(heard.sort()).toEqual(["a", "a", "a", "b"]);

    offA();
    expect(remove).not.toHaveBeenCalled();
    offB();
    offCapture();
    offPassive();
    expect(remove).toHaveBeenCalledTimes(3);
    heard.length = 0;
    target.dispatchEvent(new Event("resize"));
    expect(heard).toEqual([]);
  });

  it("stores a listener once per key and removes it on the first unsubscription", () => {
    const target = new EventTarget();
    let calls = 0;
    const listener = () => calls++;
    const first = listenShared(target, "ping", listener);
    const second = listenShared(target, "ping", listener);
    target.dispatchEvent(new Event("ping"));
    expect(calls).toBe(1);
    first();
    target.dispatchEvent(new Event("ping"));
    expect(calls).toBe(1);
    second();
  });

  it("still calls a listener that another one unsubscribes during the same event", () => {
    const target = new EventTarget();
    const heard: string[] = [];
    let offSecond = () => {};
    const offFirst = listenShared(target, "ping", () => {
      heard.push("first");
      offSecond();
    });
    offSecond = listenShared(target, "ping", () => heard.push("second"));
    target.dispatchEvent(new Event("ping"));
    target.dispatchEvent(new Event("ping"));
    expect(heard).toEqual(["first", "second", "first"]);
    offFirst();
  });

  it("serves the window and the document separately", () => {
    const heard: string[] = [];
    const offWindow = listenWindow("keydown", () => heard.push("window"));
    const offDocument = listenDocument("keydown", () => heard.push("document"));
    document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
    offWindow();
    offDocument();
    document.body.dispatchEvent(new KeyboardEvent("keydown", { bubbles: true }));
    expect(heard).toEqual(["document", "window"]);
  });
});
