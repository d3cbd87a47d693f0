// The native-window-bar preference: on macOS the user may keep the platform's title bar
// instead of the application's. Elsewhere it is always off.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { loadAppData, saveAppData } from "@/ipc/app-data";
import { setWindowDecorations } from "@/ipc/window";
import {
  NATIVE_WINDOW_BAR_KEY,
  flagText,
  initialNativeBar,
  isMacUserAgent,
  readFlag,
  readLocal,
  writeLocal,
} from "@/frame/preferences";

export interface NativeWindowBarValue {
  isMac: boolean;
  nativeBar: boolean;
  setNativeBar(value: boolean): void;
}

const NativeWindowBarContext = createContext<NativeWindowBarValue>({
  isMac: false,
  nativeBar: false,
  setNativeBar: () => {},
});

export function NativeWindowBarProvider({ children }: { children?: ReactNode }) {
  const [isMac] = useState(() => isMacUserAgent(navigator.userAgent));
  const [nativeBar, setValue] = useState(() => initialNativeBar(isMac, readLocal(NATIVE_WINDOW_BAR_KEY)));
  // A choice made before the file answers is newer than the file.
  const chosen = useRef(false);

  useEffect(() => {
    if (!isMac) return;
    let live = true;
    loadAppData(NATIVE_WINDOW_BAR_KEY).then(
      (text) => {
        const stored = readFlag(text);
        if (live && !chosen.current && stored !== null) setValue(stored);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [isMac]);

  useEffect(() => {
    if (isMac) setWindowDecorations(nativeBar).catch(() => {});
  }, [isMac, nativeBar]);

  const setNativeBar = useCallback((value: boolean) => {
    chosen.current = true;
    setValue(value);
    writeLocal(NATIVE_WINDOW_BAR_KEY, flagText(value));
    saveAppData(NATIVE_WINDOW_BAR_KEY, flagText(value)).catch(() => {});
  }, []);

  const value = useMemo(() => ({ isMac, nativeBar, setNativeBar }), [isMac, nativeBar, setNativeBar]);
  return <NativeWindowBarContext.Provider value={value}>{children}</NativeWindowBarContext.Provider>;
}

export function useNativeWindowBar(): NativeWindowBarValue {
  return useContext(NativeWindowBarContext);
}
