// The state and calls behind the "Screenshots" settings section: the capture shortcut as stored
// and as being edited, the library's size on disk, and deleting every screenshot after a second
// click.
import { useEffect, useRef, useState } from "react";
import { saveAppData } from "@/ipc/app-data";
import { deleteScreenshot, getScreenshotsSize, listScreenshots } from "@/ipc/screenshot";
import { loadShortcut, SHORTCUT_CHANGED_EVENT, SHORTCUT_KEY } from "@/screenshots/shortcut";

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

export function useScreenshotSettings() {
  const [saved, setSaved] = useState<string | null>(null);
  const [shown, setShown] = useState("");
  const [saving, setSaving] = useState(false);
  const [justSaved, setJustSaved] = useState(false);
  const [size, setSize] = useState<number | null>(null);
  const [armed, setArmed] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const armTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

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

  return { shortcut: { saved, shown, edit: setShown, saving, justSaved, save }, size, armed, deleting, deleteAll };
}
