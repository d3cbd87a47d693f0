// The update checker: learns the running version, looks for a newer one at start and every
// hour, and installs it on request, then restarts the application.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { getAppVersion } from "@/ipc/app-info";
import {
  checkForUpdate,
  downloadAndInstallUpdate,
  relaunchApp,
  UPDATER_NOT_CONFIGURED,
  type UpdateInfo,
} from "@/ipc/updater";
import { errorText } from "@/kit/errorText";

export const UPDATE_CHECK_INTERVAL_MS = 3_600_000;
export const UPDATE_CHECK_TIMEOUT_MS = 15_000;

export type UpdateStatus = "idle" | "available" | "downloading" | "error";
/** Which step failed while `status` is "error": the installation, or the restart after it. */
export type UpdateFailure = "install" | "restart";

export interface UpdateValue {
  currentVersion: string;
  latestVersion: string | null;
  status: UpdateStatus;
  failure: UpdateFailure | null;
  /** False once a check said this build has no updater; nothing is then checked or offered. */
  configured: boolean;
  install(): Promise<void>;
  /** After an installation whose restart failed: tries the restart again. */
  restart(): Promise<void>;
  dismissError(): void;
}

const UpdateContext = createContext<UpdateValue>({
  currentVersion: "",
  latestVersion: null,
  status: "idle",
  failure: null,
  configured: true,
  install: async () => {},
  restart: async () => {},
  dismissError: () => {},
});

export function UpdateProvider({ children }: { children?: ReactNode }) {
  const [currentVersion, setCurrentVersion] = useState("");
  const [latestVersion, setLatestVersion] = useState<string | null>(null);
  const [status, setStatus] = useState<UpdateStatus>("idle");
  const [failure, setFailure] = useState<UpdateFailure | null>(null);
  const [configured, setConfigured] = useState(true);
  const found = useRef<UpdateInfo | null>(null);
  const live = useRef(true);
  // Read by checks: once installed, only a restart is missing, so a check must not offer
  // the same update again.
  const installed = useRef(false);
  const busy = useRef(false);

  useEffect(() => {
    live.current = true;
    getAppVersion().then(
      (version) => {
        if (live.current && typeof version === "string") setCurrentVersion(version);
      },
      () => {},
    );
    const check = () => {
      checkForUpdate(UPDATE_CHECK_TIMEOUT_MS).then(
        (update) => {
          if (!live.current || !update) return;
          found.current = update;
          setLatestVersion(update.version);
          if (!installed.current) setStatus((previous) => (previous === "downloading" ? previous : "available"));
        },
        (error: unknown) => {
          if (live.current && errorText(error) === UPDATER_NOT_CONFIGURED) setConfigured(false);
        },
      );
    };
    check();
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, []);

  const fail = useCallback((step: UpdateFailure) => {
    if (!live.current) return;
    setStatus("error");
    setFailure(step);
  }, []);

  const install = useCallback(async () => {
    if (!found.current || installed.current || busy.current) return;
    busy.current = true;
    setStatus("downloading");
    setFailure(null);
    try {
      try {
        await downloadAndInstallUpdate();
      } catch {
        fail("install");
        return;
      }
      installed.current = true;
      await relaunchApp().catch(() => fail("restart"));
    } finally {
      busy.current = false;
    }
  }, [fail]);

  const restart = useCallback(async () => {
    if (!installed.current || busy.current) return;
    busy.current = true;
    setStatus("downloading");
    setFailure(null);
    await relaunchApp().catch(() => fail("restart"));
    busy.current = false;
  }, [fail]);

  const dismissError = useCallback(() => {
    setStatus("available");
    setFailure(null);
  }, []);

  const value = useMemo(
    () => ({ currentVersion, latestVersion, status, failure, configured, install, restart, dismissError }),
    [currentVersion, latestVersion, status, failure, configured, install, restart, dismissError],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateValue {
  return useContext(UpdateContext);
}
