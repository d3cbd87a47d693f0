// The browser tool's state and actions: the current address and its store key, loading
// progress, the creation error, full-window mode, the keys, and agents' "browser" changes.
import { useCallback, useState, useEffect, useRef, type RefObject } from "react";
import { hasChildWebviews } from "@/ipc";
import { listenWindow } from "@/kit";
import { useStateChanges, type StateChange } from "@/panes/useStateChanges";
import { storeAdopt, storeGet, storeSet } from "@/store/storeCache";
import { addressStoreKey, BACK_SCRIPT, FORWARD_SCRIPT, normaliseAddress, RELOAD_SCRIPT } from "./address";
import { HOME_PAGE } from "./settings";
import { useChildWebview } from "./useChildWebview";
import { useLoadingProgress } from "./useLoadingProgress";

export interface BrowserOptions {
  spaceId: string;
  defaultUrl?: string;
  /** Tool visible and not covered by an overlay. */
  shown: boolean;
  frame: RefObject<HTMLElement | null>;
  addressInput: RefObject<HTMLInputElement | null>;
}

/** The stored address, else the space's default, else the home page, as written. */
function startingText(spaceId: string, defaultUrl: string | undefined): string {
  const stored = storeGet<unknown>(addressStoreKey(spaceId));
  if (typeof stored === "string" && stored !== "") return stored;
  return defaultUrl || HOME_PAGE;
}

export function useBrowser({ spaceId, defaultUrl, shown, frame, addressInput }: BrowserOptions) {
  const desktop = hasChildWebviews();
  const [address, setAddress] = useState(() => startingText(spaceId, defaultUrl));
  const [error, setError] = useState<string | null>(null);
  const [fullWindow, setFullWindow] = useState(false);
  const progress = useLoadingProgress();

  const webview = useChildWebview({
    spaceId,
    frame,
    enabled: desktop,
    shown,
    startingAddress: () => normaliseAddress(startingText(spaceId, defaultUrl)),
    onCreateStart: progress.start,
    onCreated: () => {
      setError(null);
      progress.finish();
    },
    onCreateFailed: (text) => {
      setError(text);
      progress.stop();
    },
  });

  // An agent's address is stored by the back end already, so the cache only takes it.
  const navigate = useCallback(
    (text: string, announced = false) => {
      const next = normaliseAddress(text);
      if (announced) storeAdopt(addressStoreKey(spaceId), next);
      else storeSet(addressStoreKey(spaceId), next);
      setAddress(next);
      progress.start();
      webview.navigate(next);
    },
    [spaceId, progress.start, webview],
  );

  // History moves leave the current address alone: the page knows where it went, we do not.
  const runHistory = useCallback(
    (script: string) => {
      if (webview.run(script)) progress.start();
    },
    [progress.start, webview],
  );
  const back = useCallback(() => runHistory(BACK_SCRIPT), [runHistory]);
  const forward = useCallback(() => runHistory(FORWARD_SCRIPT), [runHistory]);
  const reload = useCallback(() => runHistory(RELOAD_SCRIPT), [runHistory]);

  const switchFullWindow = useCallback(
    (on: boolean) => {
      setFullWindow(on);
      webview.requestPlacement();
    },
    [webview],
  );

  const retry = useCallback(() => {
    setError(null);
    webview.retry();
  }, [webview]);

  const keys = useRef({ reload, fullWindow, switchFullWindow });
  keys.current = { reload, fullWindow, switchFullWindow };
  useEffect(() => {
    if (!shown) return;
    return listenWindow("keydown", (event) => {
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && key === "l") {
        event.preventDefault();
        const input = addressInput.current;
        input?.focus();
        requestAnimationFrame(() => input?.select());
      } else if ((event.ctrlKey || event.metaKey) && key === "r") {
        event.preventDefault();
        keys.current.reload();
      } else if (event.key === "Escape" && keys.current.fullWindow) {
        keys.current.switchFullWindow(false);
      }
    });
  }, [shown, addressInput]);

  useStateChanges((change: StateChange) => {
    if (change.area !== "browser" || change.spaceId !== spaceId) return;
    const data = change.data;
    if (!data || typeof data !== "object" || Array.isArray(data)) return;
    const { action, url } = data as { action?: unknown; url?: unknown };
    if (action === "navigate" && typeof url === "string" && url !== "") navigate(url, true);
    else if (action === "back") back();
    else if (action === "forward") forward();
    else if (action === "reload") reload();
  });

  return {
    desktop,
    address,
    error,
    fullWindow,
    loading: progress.loading,
    progress: progress.progress,
    navigate,
    back,
    forward,
    reload,
    stop: progress.stop,
    retry,
    switchFullWindow,
  };
}
