import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen, waitFor } from "@testing-library/react";
import type { FakeBackend } from "@/ipc/testing";
import { installFakeAppData } from "@/frame/fakeAppData";
import { initialNativeBar, initialSoundEnabled, readFlag } from "@/frame/preferences";
import { WindowFrame } from "@/frame/WindowFrame";
import { NativeWindowBarProvider, useNativeWindowBar } from "./NativeWindowBarProvider";
import { SoundNotificationsProvider, useSoundNotifications } from "./SoundNotificationsProvider";

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";

let backend: FakeBackend;
let appData: Map<string, string>;

beforeEach(() => {
  ({ backend, appData } = installFakeAppData());
});

afterEach(() => {
  backend.uninstall();
  localStorage.clear();
  vi.unstubAllGlobals();
});

function useUserAgent(userAgent: string) {
  vi.stubGlobal("navigator", { ...navigator, userAgent });
}

const decorationCalls = () =>
  backend.calls.filter((call) => call.command === "shell:window.set_decorations").map((call) => call.args.value);

describe("native window bar", () => {
  it("starts from the local copy on macOS only, and the file's true or false wins once read", () => {
    const cases: { name: string; isMac: boolean; local: string | null; file: string | null; start: boolean; after: boolean }[] = [
      { name: "elsewhere, nothing stored", isMac: false, local: null, file: null, start: false, after: false },
      { name: "elsewhere, everything says on", isMac: false, local: "true", file: "true", start: false, after: false },
      { name: "macOS, nothing stored", isMac: true, local: null, file: null, start: true, after: true },
      { name: "macOS, local off", isMac: true, local: "false", file: null, start: false, after: false },
      { name: "macOS, local garbage", isMac: true, local: "yes", file: null, start: false, after: false },
      { name: "macOS, file overrides local", isMac: true, local: "true", file: "false", start: true, after: false },
      { name: "macOS, file turns it on", isMac: true, local: "false", file: "true", start: false, after: true },
      { name: "macOS, file garbage keeps local", isMac: true, local: "false", file: "TRUE", start: false, after: false },
    ];
    for (const c of cases) {
      const start = initialNativeBar(c.isMac, c.local);
      expect(start, c.name).toBe(c.start);
      const after = c.isMac ? (readFlag(c.file) ?? start) : start;
      expect(after, c.name).toBe(c.after);
    }
  });

  it("off macOS keeps the application's title bar and never touches the decorations", async () => {
    useUserAgent(LINUX);
    localStorage.setItem("brambleyard-native-window-bar", "true");
    appData.set("brambleyard-native-window-bar", "true");
    render(
      <NativeWindowBarProvider>
        <WindowFrame>content</WindowFrame>
      </NativeWindowBarProvider>,
    );
    expect(screen.getByTestId("title-bar")).toBeInTheDocument();
    await act(async () => {});
    expect(decorationCalls()).toEqual([]);
    expect(backend.calls.some((call) => call.command === "load_app_data")).toBe(false);
  });

  it("on macOS starts from local storage, then follows the file and sets the decorations each time", async () => {
    useUserAgent(MAC);
    localStorage.setItem("brambleyard-native-window-bar", "true");
    appData.set("brambleyard-native-window-bar", "false");
    let bar!: ReturnType<typeof useNativeWindowBar>;
    function Probe() {
      bar = useNativeWindowBar();
      return null;
    }
    render(
      <NativeWindowBarProvider>
        <Probe />
        <WindowFrame>content</WindowFrame>
      </NativeWindowBarProvider>,
    );
    expect(screen.queryByTestId("title-bar")).toBeNull();
    expect(await screen.findByTestId("title-bar")).toBeInTheDocument();
    // The decorations request is sent after the render that shows the bar.
    await waitFor(() => expect(decorationCalls()).toEqual([true, false]));
    expect(localStorage.getItem("brambleyard-native-window-bar")).toBe("true");

    act(() => bar.setNativeBar(true));
    expect(screen.queryByTestId("title-bar")).toBeNull();
    expect(localStorage.getItem("brambleyard-native-window-bar")).toBe("true");
    await waitFor(() => expect(appData.get("brambleyard-native-window-bar")).toBe("true"));
    expect(decorationCalls()).toEqual([true, false, true]);
  });
});

function renderSound(): { current: ReturnType<typeof useSoundNotifications> } {
  const sound = {} as { current: ReturnType<typeof useSoundNotifications> };
  function Probe() {
    sound.current = useSoundNotifications();
    return null;
  }
  render(
    <SoundNotificationsProvider>
      <Probe />
    </SoundNotificationsProvider>,
  );
  return sound;
}

describe("sound notifications", () => {
  it("is on unless local storage says false", () => {
    const cases: { local: string | null; on: boolean }[] = [
      { local: null, on: true },
      { local: "true", on: true },
      { local: "off", on: true },
      { local: "false", on: false },
    ];
    for (const c of cases) expect(initialSoundEnabled(c.local), String(c.local)).toBe(c.on);
  });

  it("takes the file's value once read and writes both copies when set", async () => {
    appData.set("brambleyard-sound-notifications", "false");
    const sound = renderSound();
    expect(sound.current.soundEnabled).toBe(true);
    await waitFor(() => expect(sound.current.soundEnabled).toBe(false));

    act(() => sound.current.setSoundEnabled(true));
    expect(sound.current.soundEnabled).toBe(true);
    expect(localStorage.getItem("brambleyard-sound-notifications")).toBe("true");
    await waitFor(() => expect(appData.get("brambleyard-sound-notifications")).toBe("true"));
  });

  it("keeps its value when the app-data commands fail", async () => {
    backend.handle("load_app_data", () => Promise.reject("command load_app_data not found"));
    backend.handle("save_app_data", () => Promise.reject("Permission denied (os error 13)"));
    localStorage.setItem("brambleyard-sound-notifications", "false");
    const sound = renderSound();
    await act(async () => {});
    expect(sound.current.soundEnabled).toBe(false);
    act(() => sound.current.setSoundEnabled(true));
    await act(async () => {});
    expect(sound.current.soundEnabled).toBe(true);
    expect(localStorage.getItem("brambleyard-sound-notifications")).toBe("true");
  });
});
