// The round button at the bottom right of the main window and its library card: it starts
// captures (button, page shortcut or global shortcut) and shows the newest screenshots.
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { Camera, FolderOpen } from "lucide-react";
import { openScreenshotsFolder } from "@/ipc/screenshot";
import { ScreenshotThumbnail } from "./ScreenshotThumbnail";
import { shortcutLabel } from "./shortcut";
import { useScreenshotCapture } from "./useScreenshotCapture";
import { useScreenshotList } from "./useScreenshotList";

const AnnotationEditor = lazy(() => import("./AnnotationEditor"));

export function ScreenshotsPanel({
  onOpenChange,
  rightOffset = 16,
}: {
  onOpenChange?: (open: boolean) => void;
  rightOffset?: number;
}) {
  const [open, setOpen] = useState(false);
  const [editing, setEditing] = useState<string | null>(null);
  const [reloadKey, setReloadKey] = useState(0);
  const panelRef = useRef<HTMLDivElement | null>(null);
  const { list, reload, forget } = useScreenshotList(open);
  // Opening the card lists the screenshots anyway; an open card lists them again.
  const { waiting, shortcut, failure, startCapture } = useScreenshotCapture(() => (open ? reload() : setOpen(true)));

  useEffect(() => {
    onOpenChange?.(open);
  }, [open, onOpenChange]);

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
                      onDeleted={forget}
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
