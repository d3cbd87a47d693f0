// The sound-notification preference; the completion chime follows it through its own copy.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { loadAppData, saveAppData } from "@/ipc/app-data";
import { setChimeEnabled } from "@/frame/chime";
import {
  SOUND_NOTIFICATIONS_KEY,
  flagText,
  initialSoundEnabled,
  readFlag,
  readLocal,
  writeLocal,
} from "@/frame/preferences";

export interface SoundNotificationsValue {
  soundEnabled: boolean;
  setSoundEnabled(value: boolean): void;
}

const SoundNotificationsContext = createContext<SoundNotificationsValue>({
  soundEnabled: true,
  setSoundEnabled: () => {},
});

export function SoundNotificationsProvider({ children }: { children?: ReactNode }) {
  const [soundEnabled, setValue] = useState(() => initialSoundEnabled(readLocal(SOUND_NOTIFICATIONS_KEY)));
  // A choice made before the file answers is newer than the file.
  const chosen = useRef(false);

  useEffect(() => {
    let live = true;
    loadAppData(SOUND_NOTIFICATIONS_KEY).then(
      (text) => {
        const stored = readFlag(text);
        if (!live || chosen.current || stored === null) return;
        setValue(stored);
        setChimeEnabled(stored);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const setSoundEnabled = useCallback((value: boolean) => {
    chosen.current = true;
    setValue(value);
    setChimeEnabled(value);
    writeLocal(SOUND_NOTIFICATIONS_KEY, flagText(value));
    saveAppData(SOUND_NOTIFICATIONS_KEY, flagText(value)).catch(() => {});
  }, []);

  const value = useMemo(() => ({ soundEnabled, setSoundEnabled }), [soundEnabled, setSoundEnabled]);
  return <SoundNotificationsContext.Provider value={value}>{children}</SoundNotificationsContext.Provider>;
}

export function useSoundNotifications(): SoundNotificationsValue {
  return useContext(SoundNotificationsContext);
}
