// The Apps view's state: the space's list (stored, and replaced by agents), the running set polled
// while the view is enabled, the footer fields, the error text and the selected entry.
import { useCallback, useEffect, useRef, useState } from "react";
import { launchApp, listRunningApps, removeApp, stopApp } from "@/ipc/apps";
import { errorText } from "@/kit/errorText";
import { useStateChanges } from "@/panes/useStateChanges";
import { storeAdopt, storeGet, storeSet } from "@/store/storeCache";
import {
  appFromFields,
  appsFromStateChange,
  launcherAppsKey,
  newLauncherAppId,
  parseLauncherApps,
  type LauncherApp,
} from "./launcherApps";

export const RUNNING_POLL_MS = 2000;

export function useLauncherApps(spaceId: string, workdir: string | undefined, enabled: boolean) {
  const [apps, setApps] = useState<LauncherApp[]>(() => parseLauncherApps(storeGet(launcherAppsKey(spaceId))));
  const [running, setRunning] = useState<ReadonlySet<string>>(() => new Set());
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);

  // Mirrors for callbacks that must act on the newest list and space, not the render's.
  const appsRef = useRef(apps);
  const spaceRef = useRef(spaceId);

  const saveApps = useCallback((next: LauncherApp[]) => {
    appsRef.current = next;
    setApps(next);
    storeSet(launcherAppsKey(spaceRef.current), next);
  }, []);

  const loadedSpace = useRef(spaceId);
  useEffect(() => {
    spaceRef.current = spaceId;
    if (loadedSpace.current === spaceId) return;
    loadedSpace.current = spaceId;
    const loaded = parseLauncherApps(storeGet(launcherAppsKey(spaceId)));
    appsRef.current = loaded;
    setApps(loaded);
    setSelectedId(null);
  }, [spaceId]);

  useStateChanges((change) => {
    const next = appsFromStateChange(change, spaceRef.current);
    if (!next) return;
    // The back end has written the list; the cache takes it as sent, bad entries included.
    storeAdopt(launcherAppsKey(spaceRef.current), change.data);
    appsRef.current = next;
    setApps(next);
  });

  useEffect(() => {
    if (!enabled) return;
    let stopped = false;
    const poll = () => {
      listRunningApps().then(
        (ids) => {
          if (!stopped && Array.isArray(ids)) setRunning(new Set(ids));
        },
        () => {},
      );
    };
    poll();
    const timer = setInterval(poll, RUNNING_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [enabled]);

  const add = useCallback(() => {
    const result = appFromFields(name, command, newLauncherAppId());
    if ("error" in result) {
      setError(result.error);
      return;
    }
    saveApps([...appsRef.current, result.app]);
    setName("");
    setCommand("");
    setError(null);
  }, [name, command, saveApps]);

  const start = useCallback(
    async (app: LauncherApp) => {
      setError(null);
      try {
        await launchApp(app.id, app.command, workdir || null);
        setRunning((ids) => new Set(ids).add(app.id));
      } catch (failure) {
        setError(errorText(failure));
      }
    },
    [workdir],
  );

  const stop = useCallback(async (app: LauncherApp) => {
    setError(null);
    try {
      await stopApp(app.id);
      setRunning((ids) => withoutId(ids, app.id));
    } catch (failure) {
      setError(errorText(failure));
    }
  }, []);

  const remove = useCallback(
    async (app: LauncherApp) => {
      try {
        await removeApp(app.id);
      } catch {
        // The entry goes either way; a process the back end kept is not this list's business.
      }
      setRunning((ids) => withoutId(ids, app.id));
      setSelectedId((selected) => (selected === app.id ? null : selected));
      saveApps(appsRef.current.filter((entry) => entry.id !== app.id));
    },
    [saveApps],
  );

  const selected = apps.find((app) => app.id === selectedId) ?? null;

  return {
    apps,
    running,
    name,
    setName,
    command,
    setCommand,
    error,
    selected,
    select: setSelectedId,
    add,
    start,
    stop,
    remove,
  };
}

function withoutId(ids: ReadonlySet<string>, id: string): ReadonlySet<string> {
  if (!ids.has(id)) return ids;
  const next = new Set(ids);
  next.delete(id);
  return next;
}
