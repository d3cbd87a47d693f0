// The round button at the bottom right of the main window and its library card: it starts
// captures (button, page shortcut or global shortcut) and shows the newest screenshots.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { Camera, FolderOpen } from "lucide-react";
import { globalShortcutsSupported, registerGlobalShortcut, unregisterGlobalShortcut } from "@/ipc/global-shortcut";
import { isDesktopShell } from "@/ipc/index";
import {
  listScreenshots,
  onScreenshotCancelled,
  onScreenshotFailed,
  onScreenshotSaved,
  openScreenshotsFolder,
  prepareRegionScreenshot,
  type ScreenshotInfo,
} from "@/ipc/screenshot";
import { ScreenshotThumbnail } from "./ScreenshotThumbnail";
import { DEFAULT_SHORTCUT, loadShortcut, matchesShortcut, SHORTCUT_CHANGED_EVENT, shortcutLabel } from "./shortcut";

const AnnotationEditor = lazy(() => import("./AnnotationEditor"));

const RETRY_MS = 250;
/** What the desktop shows for the shortcut where it lists those of programs. */
const CAPTURE_SHORTCUT_DESCRIPTION = "Capture a screen region";
/** How long the text of a failed capture stays up. */
export const FAILURE_SHOWN_MS = 5000;

export function ScreenshotsPanel({
  onOpenChange,
  rightOffset = 16,
}: {
  onOpenChange?: (open: boolean) => void;
  rightOffset?: number;
}) {
  const [open, setOpen] = useState(false);
  const [list, setList] = useState<ScreenshotInfo[]>([]);
  const [waiting, setWaiting] = useState(false);
  const [shortcut, setShortcut] = useState(DEFAULT_SHORTCUT);
  const [editing, setEditing] = useState<string | null>(null);
  const [reloadKey, setReloadKey] = useState(0);
  const [failure, setFailure] = useState<string | null>(null);
  const waitingRef = useRef(false);
  const panelRef = useRef<HTMLDivElement | null>(null);

  const reload = useCallback(() => {
    listScreenshots()
      .then(setList)
      .catch(() => {});
  }, []);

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
    onOpenChange?.(open);
  }, [open, onOpenChange]);
  useEffect(() => {
    if (open) reload();
  }, [open, reload]);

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
        reload();
        setOpen(true);
      }),
      onScreenshotCancelled(() => setWaitingMark(false)),
      onScreenshotFailed((message) => {
        setWaitingMark(false);
        setFailure(message);
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [reload]);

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

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: PointerEvent) => {
      if (panelRef.current && !panelRef.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", onPointer, true);
    return () => document.removeEventListener("pointerdown", onPointer, true);
  }, [open]);

  const label = shortcutLabel(shortcut);
  return (
    <>
      <div
        ref={panelRef}
        className="absolute bottom-4 z-40 flex flex-col items-end gap-2"
        style={{ right: rightOffset }}
        data-testid="screenshots-panel"
      >
        {failure && (
          <div role="alert" className="w-72 rounded-md border border-destructive bg-card p-2 text-[11px] text-destructive">
            {failure}
          </div>
        )}
        {open && (
          <div className="flex w-72 flex-col overflow-hidden rounded-lg border border-border bg-card shadow-xl">
            <div className="flex items-center justify-between gap-2 border-b border-border px-3 py-2">
              <div className="flex flex-col">
                <span className="text-xs font-semibold">screenshots</span>
                <span className="text-[10px] text-muted-foreground">drag to agent - copy path</span>
              </div>
              <button
                type="button"
                title="Open screenshots folder"
                className="rounded p-1 text-muted-foreground hover:bg-accent"
                onClick={() => openScreenshotsFolder().catch(() => console.error("[screenshot] open folder failed"))}
              >
                <FolderOpen className="size-4" />
              </button>
            </div>
            <div className="max-h-80 overflow-y-auto p-2">
              {list.length === 0 ? (
                <p className="py-6 text-center text-xs text-muted-foreground">no screenshots yet</p>
              ) : (
                <div className="grid grid-cols-2 gap-2">
                  {list.map((info) => (
                    <ScreenshotThumbnail
                      key={info.path}
                      info={info}
                      reloadKey={reloadKey}
                      onEdit={setEditing}
                      onDeleted={(path) => setList((items) => items.filter((item) => item.path !== path))}
                    />
                  ))}
                </div>
              )}
            </div>
            <div className="border-t border-border p-2">
              <button
                type="button"
                disabled={waiting}
                onClick={startCapture}
                className="w-full rounded-md bg-green-600 px-3 py-1.5 text-xs font-medium text-white hover:bg-green-500 disabled:opacity-60"
              >
                {waiting ? "waiting for selection..." : `select region  ${label}`}
              </button>
            </div>
          </div>
        )}
        <button
          type="button"
          title={`Screenshots (${label})`}
          onClick={() => setOpen((value) => !value)}
          className={
            "flex size-7 items-center justify-center rounded-full border border-border bg-card shadow-lg hover:bg-accent" +
            (waiting ? " animate-pulse bg-green-600 text-white" : "")
          }
        >
          <Camera className="size-3.5" />
        </button>
      </div>
      {editing && (
        <Suspense fallback={null}>
          <AnnotationEditor
            path={editing}
            onClose={() => setEditing(null)}
            onSaved={() => {
              setReloadKey((key) => key + 1);
              reload();
            }}
          />
        </Suspense>
      )}
    </>
  );
}
