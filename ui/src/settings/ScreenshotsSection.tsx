// The "Screenshots" settings section: the capture shortcut, the library's size, its folder and
// deleting every screenshot.
import { useEffect, useRef, useState } from "react";
import { Loader2 } from "lucide-react";
import { saveAppData } from "@/ipc/app-data";
import { deleteScreenshot, getScreenshotsSize, listScreenshots, openScreenshotsFolder } from "@/ipc/screenshot";
import { Button } from "@/kit/Button";
import { sizeText } from "@/screenshots/format";
import { loadShortcut, SHORTCUT_CHANGED_EVENT, SHORTCUT_KEY } from "@/screenshots/shortcut";
import { SettingsRow } from "./SettingsRow";
import { ShortcutField, ShortcutHint } from "./ShortcutField";
import { SHORTCUTS_UNSUPPORTED, useGlobalShortcutsSupported } from "./useGlobalShortcutsSupported";

const ARM_MS = 3000;
const SAVED_MS = 2000;

/**
 * Deletes the listed screenshots not newer than `before`, pass after pass, until a pass finds
 * nothing to delete: one listing holds only the newest twenty.
 */
export async function deleteAllScreenshots(before: number): Promise<void> {
  for (;;) {
    const list = await listScreenshots();
    const old = list.filter((info) => info.created_at <= before);
    if (old.length === 0) return;
    const results = await Promise.allSettled(old.map((info) => deleteScreenshot(info.path)));
    if (!results.some((result) => result.status === "fulfilled")) return;
  }
}

export function ScreenshotsSection() {
  const [saved, setSaved] = useState<string | null>(null);
  const [shown, setShown] = useState("");
  const [focused, setFocused] = useState(false);
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [size, setSize] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const shortcutsSupported = useGlobalShortcutsSupported();

  useEffect(() => {
    let live = true;
    void loadShortcut().then((value) => {
      if (!live) return;
      setSaved(value);
      setShown(value);
    });
    getScreenshotsSize()
      .then((value) => live && setSize(value))
      .catch(() => live && setSize(0));
    return () => {
      live = false;
      clearTimeout(armTimer.current);
    };
  }, []);

  useEffect(() => {
    if (!justSaved) return;
    const timer = setTimeout(() => setJustSaved(false), SAVED_MS);
    return () => clearTimeout(timer);
  }, [justSaved]);

  const save = async () => {
    setSaving(true);
    try {
      await saveAppData(SHORTCUT_KEY, shown);
      window.dispatchEvent(new CustomEvent(SHORTCUT_CHANGED_EVENT, { detail: shown }));
      setSaved(shown);
      setJustSaved(true);
    } catch (error) {
      console.error("[screenshot] saving the shortcut failed", error);
    } finally {
      setSaving(false);
    }
  };

  const deleteAll = async () => {
    if (!armed) {
      setArmed(true);
      armTimer.current = setTimeout(() => setArmed(false), ARM_MS);
      return;
    }
    clearTimeout(armTimer.current);
    setArmed(false);
    setDeleting(true);
    try {
      await deleteAllScreenshots(Date.now());
    } catch {
      // The size below tells what is left.
    }
    setSize(await getScreenshotsSize().catch(() => 0));
    setDeleting(false);
  };

  return (
    <div className="flex flex-col divide-y divide-border rounded-lg border border-border">
      {shortcutsSupported ? (
        <SettingsRow
          title="Keyboard shortcut"
          description="Click the field and press a key combination to trigger region capture."
        >
          <div className="flex flex-col items-end gap-1">
            <div className="flex items-center gap-2">
              <ShortcutField value={shown} className="w-56 text-xs" onRecord={setShown} onFocusChange={setFocused} />
              <Button size="sm" disabled={saving || shown === saved} onClick={() => void save()}>
                {saving ? (
                  <>
                    <Loader2 className="animate-spin" /> Saving…
                  </>
                ) : justSaved ? (
                  "Saved"
                ) : (
                  "Save"
                )}
              </Button>
            </div>
            <ShortcutHint shown={focused}>Press a combination (e.g. Ctrl+Shift+S)…</ShortcutHint>
          </div>
        </SettingsRow>
      ) : (
        <SettingsRow title="Keyboard shortcut" description={SHORTCUTS_UNSUPPORTED} />
      )}
      <SettingsRow title="Storage" description={size === null ? undefined : `${sizeText(size)} on disk`}>
        <div className="flex items-center gap-2">
          <Button size="sm" variant="outline" onClick={() => openScreenshotsFolder().catch(() => {})}>
            Open screenshots folder
          </Button>
          <Button size="sm" variant="destructive" disabled={deleting} onClick={() => void deleteAll()}>
            {deleting && <Loader2 className="animate-spin" />}
            {armed ? "Click again to confirm" : "Delete all screenshots"}
          </Button>
        </div>
      </SettingsRow>
    </div>
  );
}
