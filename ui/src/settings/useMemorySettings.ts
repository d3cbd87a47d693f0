// The memory settings of the "BRYMemory" section: loading, saving each change at once (undone
// when the save fails), and the rebuild and clear of every space's memory.
import { useCallback, useEffect, useRef, useState } from "react";
import { DEFAULT_MEMORY_SETTINGS, memoryClient, type MemorySettings } from "@/ipc/memory";
import type { Confirm } from "@/app/ConfirmProvider";
import { errorText } from "@/kit/errorText";

export type MaintenanceAction = "rebuild" | "clear";
/** The part of the section whose change the notice and the error are about. */
export type NoticeArea = "settings" | "maintenance";

export function useMemorySettings(confirm: Confirm) {
  const [settings, setSettings] = useState<MemorySettings>(DEFAULT_MEMORY_SETTINGS);
  const [loading, setLoading] = useState(true);
  const [saving, setSaving] = useState(false);
  const [running, setRunning] = useState<MaintenanceAction | null>(null);
  const [notice, setNotice] = useState("");
  const [error, setError] = useState("");
  const [area, setArea] = useState<NoticeArea>("settings");
  const settingsRef = useRef(settings);
  const mounted = useRef(true);

  const show = (next: MemorySettings) => {
    settingsRef.current = next;
    setSettings(next);
  };

  useEffect(() => {
    mounted.current = true;
    memoryClient.getSettings().then(
      (loaded) => {
        if (!mounted.current) return;
        show(loaded);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!mounted.current) return;
        setError(errorText(failure));
        setLoading(false);
      },
    );
    return () => {
      mounted.current = false;
    };
  }, []);

  const save = useCallback(async (change: Partial<MemorySettings>) => {
    const previous = settingsRef.current;
    const next = { ...previous, ...change };
    setNotice("");
    setError("");
    setArea("settings");
    show(next);
    setSaving(true);
    try {
      const stored = await memoryClient.updateSettings(next);
      if (!mounted.current) return;
      show(stored);
      setNotice("Settings saved");
    } catch (failure) {
      if (!mounted.current) return;
      show(previous);
      setError(errorText(failure));
    } finally {
      if (mounted.current) setSaving(false);
    }
  }, []);

  const maintain = useCallback(async (action: MaintenanceAction) => {
    setNotice("");
    setError("");
    setArea("maintenance");
    if (action === "clear") {
      const ok = await confirm({
        title: "Clear BRYMemory",
        description: "Clear BRYMemory for all workspaces? This cannot be undone.",
        confirmLabel: "Clear",
        destructive: true,
      });
      if (!ok || !mounted.current) return;
    }
    setRunning(action);
    try {
      if (action === "rebuild") await memoryClient.refresh();
      else await memoryClient.clear();
      if (mounted.current) setNotice(action === "rebuild" ? "Rebuild started" : "Memory cleared");
    } catch (failure) {
      if (mounted.current) setError(errorText(failure));
    } finally {
      if (mounted.current) setRunning(null);
    }
  }, [confirm]);

  return { settings, loading, saving, running, notice, error, area, save, maintain };
}
