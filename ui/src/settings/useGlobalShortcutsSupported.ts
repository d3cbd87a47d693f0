// Whether a shortcut recorded in the settings can fire on this desktop; true until the shell says.
import { useEffect, useState } from "react";
import { globalShortcutsSupported } from "@/ipc/global-shortcut";

export const SHORTCUTS_UNSUPPORTED =
  "This desktop gives apps no global shortcuts (its portal has no GlobalShortcuts), so none can be set here.";

export function useGlobalShortcutsSupported(): boolean {
  const [supported, setSupported] = useState(true);
  useEffect(() => {
    let live = true;
    void globalShortcutsSupported().then((value) => live && setSupported(value));
    return () => {
      live = false;
    };
  }, []);
  return supported;
}
