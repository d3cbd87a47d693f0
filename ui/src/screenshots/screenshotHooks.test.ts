import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, renderHook, waitFor } from "@testing-library/react";
import { listenerCount } from "@/ipc";
import { deferred, installFakeBackend, type FakeBackend } from "@/ipc/testing";
import type { ScreenshotInfo } from "@/ipc/screenshot";
import { useScreenshotCapture } from "./useScreenshotCapture";
import { useScreenshotList } from "./useScreenshotList";
import { useScreenshotImage } from "./useScreenshotPicture";

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend({ desktop: false });
  backend.handle("load_app_data", () => null);
});

afterEach(() => backend.uninstall());

const shot = (name: string): ScreenshotInfo => ({ path: `/lib/${name}.png`, filename: `${name}.png`, created_at: 1 });
const calls = (command: string) => backend.calls.filter((call) => call.command === command).length;

describe("useScreenshotList", () => {
  it("shows the read started last when an earlier one answers after it", async () => {
    const answers = [deferred<ScreenshotInfo[]>(), deferred<ScreenshotInfo[]>()];
    backend.handle("list_screenshots", () => answers[calls("list_screenshots") - 1].promise);
    const hook = renderHook(() => useScreenshotList(true));
    await waitFor(() => expect(calls("list_screenshots")).toBe(1));
    act(() => hook.result.current.reload());
    await act(async () => answers[1].resolve([shot("new"), shot("old")]));
    await act(async () => answers[0].resolve([shot("old")]));
    expect(hook.result.current.list.map((info) => info.filename)).toEqual(["new.png", "old.png"]);
  });
});

describe("useScreenshotCapture", () => {
  const EVENTS = ["screenshot-saved", "screenshot-cancelled", "screenshot-failed"];

  it("tells the latest callback of a saved capture, and lets go of the events on unmount", async () => {
    const before = EVENTS.map(listenerCount);
    const saved: string[] = [];
    const hook = renderHook(({ name }) => useScreenshotCapture(() => saved.push(name)), { initialProps: { name: "first" } });
    expect(EVENTS.map(listenerCount)).toEqual(before.map((count) => count + 1));
    hook.rerender({ name: "second" });
    act(() => backend.emit("screenshot-saved", "/lib/a.png"));
    expect(saved).toEqual(["second"]);
    hook.unmount();
    expect(EVENTS.map(listenerCount)).toEqual(before);
  });
});

describe("useScreenshotImage", () => {
  it("reads the file once however often the caller renders, and calls the latest callback when it fails", async () => {
    const answer = deferred<string>();
    backend.handle("screenshot_data_url", () => answer.promise);
    const failed: string[] = [];
    const hook = renderHook(({ name }) => useScreenshotImage("/lib/a.png", () => failed.push(name)), {
      initialProps: { name: "first" },
    });
    hook.rerender({ name: "second" });
    await act(async () => answer.reject("No such file"));
    expect(calls("screenshot_data_url")).toBe(1);
    expect(failed).toEqual(["second"]);
    expect(hook.result.current).toBeNull();
  });
});
