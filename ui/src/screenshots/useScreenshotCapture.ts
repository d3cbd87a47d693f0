// Starting region captures from the panel's button, the page shortcut or the global one, and the
// back end's events that end the wait for a selection.
import { useCallback, useEffect, useRef, useState } from "react";
import { globalShortcutsSupported, registerGlobalShortcut, unregisterGlobalShortcut } from "@/ipc/global-shortcut";
import { isDesktopShell } from "@/ipc/index";
import { onScreenshotCancelled, onScreenshotFailed, onScreenshotSaved, prepareRegionScreenshot } from "@/ipc/screenshot";
import { DEFAULT_SHORTCUT, loadShortcut, matchesShortcut, SHORTCUT_CHANGED_EVENT } from "./shortcut";

const RETRY_MS = 250;
/** What the desktop shows for the shortcut where it lists those of programs. */
const CAPTURE_SHORTCUT_DESCRIPTION = "Capture a screen region";
/** How long the text of a failed capture stays up. */
export const FAILURE_SHOWN_MS = 5000;

/** `onSaved` runs once a capture is saved into the library. */
export function useScreenshotCapture(onSaved: () => void) {
  const [waiting, setWaiting] = useState(false);
  const [shortcut, setShortcut] = useState(DEFAULT_SHORTCUT);
  const [failure, setFailure] = useState<string | null>(null);
  const waitingRef = useRef(false);
  // Read by the events, so a new callback does not subscribe them again.
  const savedRef = useRef(onSaved);
  savedRef.current = onSaved;

  const setWaitingMark = (value: boolean) => {
    waitingRef.current = value;
    setWaiting(value);
  };

  const startCapture = useCallback(() => {
    if (waitingRef.current) return;
    setWaitingMark(true);
    setFailure(null);
    prepareRegionScreenshot().catch(() => setWaitingMark(false));
  }, []);

  useEffect(() => {
    let live = true;
    void loadShortcut().then((value) => live && setShortcut(value));
    const changed = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === "string") setShortcut(detail);
    };
    window.addEventListener(SHORTCUT_CHANGED_EVENT, changed);
    return () => {
      live = false;
      window.removeEventListener(SHORTCUT_CHANGED_EVENT, changed);
    };
  }, []);

  useEffect(() => {
    const stops = [
      onScreenshotSaved(() => {
        setWaitingMark(false);
        savedRef.current();
      }),
      onScreenshotCancelled(() => setWaitingMark(false)),
      onScreenshotFailed((message) => {
        setWaitingMark(false);
        setFailure(message);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    if (!failure) return;
    const timer = setTimeout(() => setFailure(null), FAILURE_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [failure]);

  // The shortcut while the page has the focus.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!matchesShortcut(shortcut, event)) return;
      event.preventDefault();
      startCapture();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcut, startCapture]);

  // The same shortcut while another program has the focus; retried until it can be had.
  useEffect(() => {
    if (!isDesktopShell()) return;
    let registered = false;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = () => {
      registerGlobalShortcut(shortcut, (state) => state === "Pressed" && startCapture(), CAPTURE_SHORTCUT_DESCRIPTION)
        .then(() => {
          registered = true;
          if (stopped) void unregisterGlobalShortcut(shortcut).catch(() => {});
        })
        .catch(() => {
          if (!stopped) timer = setTimeout(attempt, RETRY_MS);
        });
    };
    // A desktop that gives programs no global shortcuts would refuse every attempt.
    void globalShortcutsSupported().then((supported) => supported && !stopped && attempt());
    return () => {
      stopped = true;
      clearTimeout(timer);
      if (registered) void unregisterGlobalShortcut(shortcut).catch(() => {});
    };
  }, [shortcut, startCapture]);

  return { waiting, shortcut, failure, startCapture };
}
