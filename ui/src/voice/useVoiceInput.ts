// The voice controller of one workspace view: record, transcribe, type the text into the active
// pane, keep the history, poll the level and hold the global shortcut while the view is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { isDesktopShell } from "@/ipc";
import { registerGlobalShortcut, unregisterGlobalShortcut, type ShortcutState } from "@/ipc/global-shortcut";
import { sttAudioLevel, sttGetConfig, sttStart, sttStop, type SttConfig } from "@/ipc/stt";
import { writePty } from "@/ipc/terminal";
import { errorText } from "@/kit/errorText";
import { addToHistory, clearHistory, loadHistory, useHistory, type HistoryEntry } from "./history";

export type VoicePhase = "idle" | "recording" | "transcribing";

export interface VoiceBanner {
  kind: "error" | "info";
  text: string;
}

export const LEVEL_POLL_MS = 66;
export const ERROR_BANNER_MS = 7000;
export const INFO_BANNER_MS = 3500;

export const NO_SPEECH = "No speech detected.";
export const COPIED_TO_CLIPBOARD = "No active terminal — transcript copied to clipboard.";
export const SAVED_TO_HISTORY = "No active terminal — transcript saved to history.";
/** What the desktop shows for the shortcut where it lists those of programs. */
export const VOICE_SHORTCUT_DESCRIPTION = "Voice input";

/** What a shortcut transition does in a phase: push-to-talk follows the key, toggle its presses. */
export function shortcutAction(mode: string, state: ShortcutState, phase: VoicePhase): "start" | "stop" | null {
  if (mode === "ptt") {
    if (state === "Pressed" && phase === "idle") return "start";
    if (state === "Released" && phase === "recording") return "stop";
    return null;
  }
  if (state !== "Pressed") return null;
  if (phase === "idle") return "start";
  if (phase === "recording") return "stop";
  return null;
}

export interface VoiceInput {
  config: SttConfig | null;
  phase: VoicePhase;
  audioLevel: number;
  banner: VoiceBanner | null;
  dismissBanner: () => void;
  history: HistoryEntry[];
  start: () => Promise<void>;
  stop: () => Promise<void>;
  clearHistory: () => void;
}

async function copyToClipboard(text: string): Promise<boolean> {
  try {
    if (!navigator.clipboard) return false;
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    return false;
  }
}

export function useVoiceInput(activeId: string | null, isActive: boolean): VoiceInput {
  const [config, setConfig] = useState<SttConfig | null>(null);
  const [phase, setPhaseState] = useState<VoicePhase>("idle");
  const [audioLevel, setAudioLevel] = useState(0);
  const [banner, setBanner] = useState<VoiceBanner | null>(null);
  const history = useHistory();

  // Shortcut events and finished transcriptions read the latest phase and pane.
  const phaseRef = useRef<VoicePhase>("idle");
  const activeRef = useRef(activeId);
  activeRef.current = activeId;
  const mounted = useRef(true);
  const setPhase = useCallback((next: VoicePhase) => {
    phaseRef.current = next;
    if (mounted.current) setPhaseState(next);
  }, []);
  const show = useCallback((next: VoiceBanner | null) => {
    if (mounted.current) setBanner(next);
  }, []);

  useEffect(() => {
    mounted.current = true;
    sttGetConfig()
      .then((value) => mounted.current && setConfig(value))
      .catch((error) => console.error("[stt] reading the settings failed", error));
    void loadHistory();
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!banner) return;
    const timer = setTimeout(() => setBanner(null), banner.kind === "error" ? ERROR_BANNER_MS : INFO_BANNER_MS);
    return () => clearTimeout(timer);
  }, [banner]);

  const start = useCallback(async () => {
    if (phaseRef.current !== "idle") return;
    show(null);
    // Taken at once, so a second press before the answer starts nothing.
    phaseRef.current = "recording";
    try {
      await sttStart();
      setPhase("recording");
    } catch (error) {
      setPhase("idle");
      show({ kind: "error", text: errorText(error) });
    }
  }, [setPhase, show]);

  const stop = useCallback(async () => {
    if (phaseRef.current !== "recording") return;
    setPhase("transcribing");
    show(null);
    try {
      const text = (await sttStop()).trim();
      if (!text) {
        show({ kind: "info", text: NO_SPEECH });
        return;
      }
      const target = activeRef.current;
      if (target) {
        // A transcript that cannot be typed is kept all the same.
        try {
          await writePty(target, text);
        } catch (error) {
          addToHistory(text);
          throw error;
        }
      } else {
        show({ kind: "info", text: (await copyToClipboard(text)) ? COPIED_TO_CLIPBOARD : SAVED_TO_HISTORY });
      }
      addToHistory(text);
    } catch (error) {
      show({ kind: "error", text: errorText(error) });
    } finally {
      setPhase("idle");
    }
  }, [setPhase, show]);

  useEffect(() => {
    if (phase !== "recording") {
      setAudioLevel(0);
      return;
    }
    let live = true;
    const timer = setInterval(() => {
      sttAudioLevel()
        .then((level) => live && phaseRef.current === "recording" && setAudioLevel(level))
        .catch(() => {});
    }, LEVEL_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [phase]);

  const shortcut = config?.shortcut_key.trim() ? config.shortcut_key : null;
  const mode = config?.mode ?? "toggle";
  const actions = useRef({ start, stop });
  actions.current = { start, stop };
  useEffect(() => {
    if (!isActive || !shortcut || !isDesktopShell()) return;
    let registered = false;
    let removed = false;
    registerGlobalShortcut(
      shortcut,
      (state) => {
        const action = shortcutAction(mode, state, phaseRef.current);
        if (action) void actions.current[action]();
      },
      VOICE_SHORTCUT_DESCRIPTION,
    )
      .then(() => {
        registered = true;
        // Removed while it was being registered: let go as soon as it is held.
        if (removed) void unregisterGlobalShortcut(shortcut).catch(() => {});
      })
      .catch((error) => console.error("[stt] registering the shortcut failed", error));
    return () => {
      removed = true;
      if (registered) void unregisterGlobalShortcut(shortcut).catch(() => {});
    };
  }, [isActive, shortcut, mode]);

  return {
    config,
    phase,
    audioLevel,
    banner,
    dismissBanner: useCallback(() => setBanner(null), []),
    history,
    start,
    stop,
    clearHistory,
  };
}
