import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, renderHook, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { DEFAULT_STT_CONFIG, type FakeBackend } from "@/ipc/testing";
import { installFakeAppData } from "@/frame/fakeAppData";
import { listenerCount } from "@/ipc";
import { DOWNLOAD_COMPLETE_EVENT, DOWNLOAD_PROGRESS_EVENT, type SttConfig } from "@/ipc/stt";
import { HISTORY_KEY, resetHistoryForTests } from "./history";
import { barHeights, BAR_WEIGHTS } from "./LevelBars";
import { SpeechToTextSection } from "./SpeechToTextSection";
import { ageText } from "./TranscriptHistoryMenu";
import { useSpeechToTextSettings } from "./useSpeechToTextSettings";
import {
  COPIED_TO_CLIPBOARD,
  NO_SPEECH,
  SAVED_TO_HISTORY,
  shortcutAction,
  useVoiceInput,
  type VoicePhase,
} from "./useVoiceInput";

const CONFIG: SttConfig = DEFAULT_STT_CONFIG;

let backend: FakeBackend;
let appData: Map<string, string>;
let config: SttConfig;
let typed: { id: string; data: string }[];

beforeEach(() => {
  resetHistoryForTests();
  ({ backend, appData } = installFakeAppData());
  config = { ...CONFIG };
  typed = [];
  backend.handle("stt_get_config", () => config);
  backend.handle("stt_start", () => null);
  backend.handle("stt_audio_level", () => 0.1);
  backend.handle("write_pty", ({ id, data }) => {
    if (id === "gone") throw "PTY not found";
    typed.push({ id: id as string, data: data as string });
    return null;
  });
});

afterEach(() => {
  backend.uninstall();
  vi.restoreAllMocks();
});

const storedHistory = () => JSON.parse(appData.get(HISTORY_KEY) ?? "[]") as { text: string }[];

async function mountController(activeId: string | null, isActive = true) {
  const hook = renderHook(({ active }) => useVoiceInput(active, isActive), { initialProps: { active: activeId } });
  await waitFor(() => expect(hook.result.current.config).not.toBeNull());
  return hook;
}

/** Starts a recording and begins stopping it; the answer of stt_stop is `transcript`. */
async function record(hook: Awaited<ReturnType<typeof mountController>>, transcript: () => Promise<string> | string) {
  backend.handle("stt_stop", transcript);
  await act(() => hook.result.current.start());
  await waitFor(() => expect(hook.result.current.phase).toBe("recording"));
  let stopped!: Promise<void>;
  act(() => {
    stopped = hook.result.current.stop();
  });
  return { stopped };
}

async function dictate(hook: Awaited<ReturnType<typeof mountController>>, transcript: string | (() => Promise<string>)) {
  const { stopped } = await record(hook, typeof transcript === "string" ? () => transcript : transcript);
  await act(() => stopped);
}

function setClipboard(writeText: ((text: string) => Promise<void>) | undefined) {
  Object.defineProperty(navigator, "clipboard", { value: writeText && { writeText }, configurable: true });
}

describe("stop", () => {
  it("types the trimmed text into the active pane and puts it first in the history", async () => {
    appData.set(HISTORY_KEY, JSON.stringify([{ text: "older", timestamp: 1 }]));
    const hook = await mountController("pane-1");
    await waitFor(() => expect(hook.result.current.history).toHaveLength(1));
    await dictate(hook, "  hello there \n");
    expect(typed).toEqual([{ id: "pane-1", data: "hello there" }]);
    expect(hook.result.current.phase).toBe("idle");
    expect(hook.result.current.banner).toBeNull();
    expect(storedHistory().map((entry) => entry.text)).toEqual(["hello there", "older"]);
  });

  it.each([
    { name: "blank", transcript: " \n ", pane: "pane-1", clipboard: true, banner: { kind: "info", text: NO_SPEECH }, history: [] },
    { name: "no pane, clipboard", transcript: "hi", pane: null, clipboard: true, banner: { kind: "info", text: COPIED_TO_CLIPBOARD }, history: ["hi"] },
    { name: "no pane, no clipboard", transcript: "hi", pane: null, clipboard: false, banner: { kind: "info", text: SAVED_TO_HISTORY }, history: ["hi"] },
    // The dictation is kept even when it cannot be typed.
    { name: "pane gone", transcript: "hi", pane: "gone", clipboard: true, banner: { kind: "error", text: "PTY not found" }, history: ["hi"] },
  ])("$name", async ({ transcript, pane, clipboard, banner, history }) => {
    const copied: string[] = [];
    setClipboard(
      clipboard
        ? async (text) => {
            copied.push(text);
          }
        : async () => {
            throw new Error("denied");
          },
    );
    const hook = await mountController(pane);
    await dictate(hook, transcript);
    expect(hook.result.current.banner).toEqual(banner);
    expect(hook.result.current.history.map((entry) => entry.text)).toEqual(history);
    expect(copied).toEqual(pane === null && clipboard ? ["hi"] : []);
    expect(typed).toEqual([]);
    expect(hook.result.current.phase).toBe("idle");
  });

  it("a failed stop shows its text and adds nothing", async () => {
    const hook = await mountController("pane-1");
    await dictate(hook, () => Promise.reject("No audio captured"));
    expect(hook.result.current.banner).toEqual({ kind: "error", text: "No audio captured" });
    expect(hook.result.current.history).toEqual([]);
    expect(appData.has(HISTORY_KEY)).toBe(false);
  });

  it("delivers to the pane that is active when the transcript arrives", async () => {
    let answer!: (text: string) => void;
    const hook = await mountController("pane-1");
    const { stopped } = await record(hook, () => new Promise<string>((resolve) => (answer = resolve)));
    expect(hook.result.current.phase).toBe("transcribing");
    hook.rerender({ active: "pane-2" });
    await act(async () => {
      answer("switched");
      await stopped;
    });
    expect(typed).toEqual([{ id: "pane-2", data: "switched" }]);
  });

  it("the 51st transcript drops the oldest; two views share one list", async () => {
    appData.set(HISTORY_KEY, JSON.stringify(Array.from({ length: 50 }, (_, i) => ({ text: `t${i}`, timestamp: i }))));
    const first = await mountController("pane-1");
    const second = await mountController("pane-2");
    await waitFor(() => expect(first.result.current.history).toHaveLength(50));
    await dictate(first, "from first");
    await dictate(second, "from second");
    const texts = storedHistory().map((entry) => entry.text);
    expect(texts).toHaveLength(50);
    expect(texts.slice(0, 3)).toEqual(["from second", "from first", "t0"]);
    expect(texts).not.toContain("t49");
    expect(first.result.current.history).toEqual(second.result.current.history);
  });

  it("a failed start shows the error and stays idle", async () => {
    backend.handle("stt_start", () => Promise.reject("busy"));
    const hook = await mountController("pane-1");
    await act(() => hook.result.current.start());
    expect(hook.result.current.phase).toBe("idle");
    expect(hook.result.current.banner).toEqual({ kind: "error", text: "busy" });
  });
});

describe("shortcut", () => {
  it("maps each transition in each mode and phase", () => {
    const phases: VoicePhase[] = ["idle", "recording", "transcribing"];
    const table = {
      toggle: { Pressed: ["start", "stop", null], Released: [null, null, null] },
      ptt: { Pressed: ["start", null, null], Released: [null, "stop", null] },
    } as const;
    for (const [mode, states] of Object.entries(table))
      for (const [state, actions] of Object.entries(states))
        phases.forEach((phase, i) =>
          expect(shortcutAction(mode, state as "Pressed" | "Released", phase), `${mode} ${state} ${phase}`).toBe(actions[i]),
        );
    expect(shortcutAction("anything", "Pressed", "idle")).toBe("start");
  });

  it("registers while shown, and lets go of a registration that ends after the view left", async () => {
    let finish!: () => void;
    const events: string[] = [];
    backend.handle("shell:global_shortcut.register", ({ shortcut }) => {
      events.push(`register ${shortcut}`);
      return new Promise<void>((resolve) => (finish = resolve));
    });
    backend.handle("shell:global_shortcut.unregister", ({ shortcut }) => {
      events.push(`unregister ${shortcut}`);
      return null;
    });
    const hook = await mountController("pane-1");
    await waitFor(() => expect(events).toEqual(["register CommandOrControl+Shift+Space"]));
    expect(backend.calls.find((call) => call.command === "shell:global_shortcut.register")?.args.description).toBe("Voice input");
    hook.unmount();
    expect(events).toHaveLength(1);
    await act(async () => finish());
    await waitFor(() => expect(events).toEqual(["register CommandOrControl+Shift+Space", "unregister CommandOrControl+Shift+Space"]));
  });

  it("push-to-talk records while the key is held; a press while transcribing does nothing", async () => {
    config = { ...CONFIG, mode: "ptt" };
    backend.handle("shell:global_shortcut.register", () => null);
    const hook = await mountController("pane-1");
    await waitFor(() => expect(backend.channelIds("shell:global_shortcut.register")).toHaveLength(1));
    const [channel] = backend.channelIds("shell:global_shortcut.register");
    let answer!: (text: string) => void;
    backend.handle("stt_stop", () => new Promise<string>((resolve) => (answer = resolve)));
    await act(async () => backend.sendToChannel(channel, { state: "Pressed" }));
    await waitFor(() => expect(hook.result.current.phase).toBe("recording"));
    await act(async () => backend.sendToChannel(channel, { state: "Released" }));
    expect(hook.result.current.phase).toBe("transcribing");
    await act(async () => backend.sendToChannel(channel, { state: "Pressed" }));
    await act(async () => answer("held"));
    await waitFor(() => expect(hook.result.current.phase).toBe("idle"));
    expect(backend.calls.filter((call) => call.command === "stt_start")).toHaveLength(1);
    expect(typed).toEqual([{ id: "pane-1", data: "held" }]);
  });
});

describe("display", () => {
  it("bars: 3 px at level 0, full height at 0.2", () => {
    expect(barHeights(0)).toEqual(BAR_WEIGHTS.map(() => 3));
    barHeights(0.2).forEach((height, i) => expect(height).toBeCloseTo(28 * BAR_WEIGHTS[i] + 4 * BAR_WEIGHTS[i]));
  });

  it("ages in whole seconds, minutes and hours", () => {
    const now = 10_000_000;
    expect([0, 59_999, 60_000, 3_599_999, 3_600_000].map((ms) => ageText(now - ms, now))).toEqual(["0s", "59s", "1m", "59m", "1h"]);
  });
});

describe("SpeechToTextSection", () => {
  beforeEach(() => {
    backend.handle("stt_list_devices", () => ["USB Mic", "Laptop"]);
    backend.handle("stt_check_parakeet", () => ({ ready: false, model_dir: "/data/stt-model/parakeet-tdt-0.6b-v3-int8" }));
    backend.handle("stt_download_sources", () => ({ parakeet: true, whisper: [] }));
    backend.handle("stt_configure", ({ config: saved }) => {
      config = saved as SttConfig;
      return null;
    });
  });

  it("edits a copy and stores it on Save", async () => {
    const user = userEvent.setup();
    render(<SpeechToTextSection />);
    await screen.findByText("Not installed");
    await user.click(screen.getByRole("tab", { name: "Microphone" }));
    await user.selectOptions(screen.getByRole("combobox", { name: "Input device" }), "Laptop");
    await user.click(screen.getByRole("tab", { name: "Controls" }));
    await user.selectOptions(screen.getByRole("combobox", { name: "Language" }), "cs");
    await user.click(screen.getByRole("button", { name: /Hold to talk/ }));
    const field = screen.getByRole("textbox", { name: "Keyboard shortcut" });
    await user.click(field);
    screen.getByText("Press a combination (e.g. Ctrl+Shift+Space)…");
    await user.keyboard("{Shift>}{/Shift}");
    expect(field).toHaveValue("CommandOrControl+Shift+Space");
    await user.keyboard("{Control>}a{/Control}");
    expect(field).toHaveValue("CommandOrControl+A");
    expect(backend.calls.some((call) => call.command === "stt_configure")).toBe(false);
    await user.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved");
    expect(config).toEqual({ ...CONFIG, device_name: "Laptop", language: "cs", mode: "ptt", shortcut_key: "CommandOrControl+A" });
  });

  it("downloads with progress, then takes Parakeet; a failure is shown", async () => {
    const user = userEvent.setup();
    let finish!: (folder: string) => void;
    backend.handle("stt_download_parakeet", () => new Promise<string>((resolve) => (finish = resolve)));
    render(<SpeechToTextSection />);
    await user.click(await screen.findByRole("button", { name: "Download model" }));
    act(() => backend.emit("stt-download-progress", { progress: 0.45, downloaded: 2 * 1048576, total: 4 * 1048576 }));
    expect(screen.getByRole("button", { name: /Downloading… 45%/ })).toBeDisabled();
    screen.getByText("2.0 MB / 4.0 MB");
    expect(screen.getByRole("progressbar")).toHaveStyle({ width: "45.0%" });
    backend.handle("stt_check_parakeet", () => ({ ready: true, model_dir: "/data/stt-model/parakeet-tdt-0.6b-v3-int8" }));
    await act(async () => finish("/data/stt-model/parakeet-tdt-0.6b-v3-int8"));
    await screen.findByText("Ready");
    screen.getByRole("button", { name: "Re-download" });
    await user.click(screen.getByRole("button", { name: "Save" }));
    await screen.findByText("Saved");
    expect(config).toMatchObject({ engine_type: "parakeet", model_path: "/data/stt-model/parakeet-tdt-0.6b-v3-int8" });

    backend.handle("stt_download_parakeet", () => Promise.reject("HTTP 404"));
    await user.click(screen.getByRole("button", { name: "Re-download" }));
    await screen.findByText("Download failed: HTTP 404");
  });

  it("without a Parakeet source offers the Whisper models, downloads one and stores it as the engine", async () => {
    const user = userEvent.setup();
    const folder = "/data/stt-model";
    const present = new Set<string>();
    let finish!: (path: string) => void;
    backend.handle("stt_download_sources", () => ({
      parakeet: false,
      whisper: [
        { model: "ggml-tiny", bytes: 77691713 },
        { model: "ggml-base", bytes: 147951465 },
        { model: "ggml-small.en", bytes: null },
      ],
    }));
    backend.handle("stt_default_model_dir", () => folder);
    backend.handle("stt_check_model", ({ modelPath }) => ({ exists: present.has(modelPath as string), ready: present.has(modelPath as string) }));
    backend.handle("stt_check_parakeet", () => ({ ready: true, model_dir: `${folder}/parakeet-tdt-0.6b-v3-int8` }));
    backend.handle("stt_download_model", () => new Promise<string>((resolve) => (finish = resolve)));
    render(<SpeechToTextSection />);

    const choice = await screen.findByRole("combobox", { name: "Whisper model" });
    expect(screen.queryByText("Parakeet v3")).toBeNull();
    expect([...choice.querySelectorAll("option")].map((option) => option.textContent)).toEqual([
      "ggml-tiny · 74.1 MB",
      "ggml-base · 141.1 MB",
      "ggml-small.en",
    ]);
    expect(choice).toHaveValue("ggml-base");
    await user.selectOptions(choice, "ggml-tiny");
    expect(screen.getByText("Not installed")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Download model" }));
    expect(backend.calls.filter((call) => call.command === "stt_download_model").map((call) => call.args)).toEqual([
      { destDir: folder, model: "ggml-tiny" },
    ]);
    act(() => backend.emit("stt-download-progress", { progress: 0.5, downloaded: 1048576, total: 2 * 1048576 }));
    expect(screen.getByRole("button", { name: /Downloading… 50%/ })).toBeDisabled();
    screen.getByText("1.0 MB / 2.0 MB");
    present.add(`${folder}/ggml-tiny.bin`);
    await act(async () => finish(`${folder}/ggml-tiny.bin`));
    await screen.findByText("Ready");
    screen.getByRole("button", { name: "Re-download" });
    // Stored without Save, and an installed Parakeet folder does not take it over.
    await screen.findByText("Saved");
    expect(config).toEqual({ ...CONFIG, engine_type: "whisper", model_path: `${folder}/ggml-tiny.bin` });

    backend.handle("stt_download_model", () => Promise.reject("HTTP 404 Not Found downloading ggml-tiny.bin"));
    await user.click(screen.getByRole("button", { name: "Re-download" }));
    await screen.findByText("Download failed: HTTP 404 Not Found downloading ggml-tiny.bin");
  });

  it("closing the page mid-download lets go of the download's events and still stores the Whisper model it brings", async () => {
    const folder = "/data/stt-model";
    let finish!: (path: string) => void;
    backend.handle("stt_download_sources", () => ({ parakeet: false, whisper: [{ model: "ggml-base", bytes: null }] }));
    backend.handle("stt_default_model_dir", () => folder);
    backend.handle("stt_check_model", () => ({ exists: false, ready: false }));
    backend.handle("stt_download_model", () => new Promise<string>((resolve) => (finish = resolve)));
    const listening = () => [listenerCount(DOWNLOAD_PROGRESS_EVENT), listenerCount(DOWNLOAD_COMPLETE_EVENT)];
    const before = listening();
    const hook = renderHook(() => useSpeechToTextSettings());
    await waitFor(() => expect(hook.result.current.whisper.path).toBe(`${folder}/ggml-base.bin`));
    let downloaded!: Promise<void>;
    act(() => {
      downloaded = hook.result.current.whisper.download();
    });
    expect(listening()).toEqual(before.map((count) => count + 1));
    hook.unmount();
    expect(listening()).toEqual(before);
    await act(async () => {
      finish(`${folder}/ggml-base.bin`);
      await downloaded;
    });
    expect(config).toEqual({ ...CONFIG, engine_type: "whisper", model_path: `${folder}/ggml-base.bin` });
  });
});
