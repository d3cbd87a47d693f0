// The space's child web view, a native view of the shell floating over the tool's frame: made
// when the tool is first shown, kept over the frame, parked off-screen while hidden or covered
// (so its page and history survive), and closed on tear-down. The caller remounts on a new space.
import { useEffect, useRef, useState, type RefObject } from "react";
import { closeWebview, createWebview, evalWebview, listWebviews, setWebviewPosition, setWebviewSize } from "@/ipc/webview";
import { listenWindow } from "@/kit";
import { creationErrorText, isOwnLabel, labelPrefix, navigationScript, webviewLabel } from "./address";

export const PARKED = { x: -10000, y: -10000, width: 1, height: 1 } as const;
/** Placement waits for the layout to settle; a newer request restarts the wait. */
const PLACE_DELAY_MS = 80;

export interface ChildWebviewOptions {
  spaceId: string;
  frame: RefObject<HTMLElement | null>;
  /** Inside the desktop shell; elsewhere no view is ever made. */
  enabled: boolean;
  /** Tool visible and not covered by an overlay. */
  shown: boolean;
  /** The normalised address a new view opens. */
  startingAddress(): string;
  onCreateStart(): void;
  onCreated(): void;
  onCreateFailed(text: string): void;
}

export interface ChildWebview {
  /** Clears a failed creation and makes the view again. */
  retry(): void;
  requestPlacement(): void;
  /** Sends the navigation, or keeps it for the view being created. */
  navigate(address: string): void;
  /** Runs a script in the view; false when there is none. */
  run(script: string): boolean;
}

// Counters outlive a mount, so a creation that lands after its view was torn down never shares
// a label with the next mount's view, which it is about to close.
const counters = new Map<string, number>();

function nextLabel(prefix: string): string {
  const counter = (counters.get(prefix) ?? 0) + 1;
  counters.set(prefix, counter);
  return webviewLabel(prefix, counter);
}

const ignore = () => {};

async function closeOwnWebviews(prefix: string): Promise<void> {
  let views: { label: string }[];
  try {
    views = await listWebviews();
  } catch {
    return;
  }
  const own = views.filter((view) => isOwnLabel(view.label, prefix));
  await Promise.all(own.map((view) => closeWebview(view.label).catch(ignore)));
}

interface Bounds {
  x: number;
  y: number;
  width: number;
  height: number;
}

function measure(frame: RefObject<HTMLElement | null>): Bounds | null {
  const element = frame.current;
  if (!element) return null;
  const box = element.getBoundingClientRect();
  return {
    x: Math.round(box.left),
    y: Math.round(box.top),
    width: Math.max(1, Math.round(box.width)),
    height: Math.max(1, Math.round(box.height)),
  };
}

function fits(bounds: Bounds | null): bounds is Bounds {
  return bounds !== null && bounds.width >= 2 && bounds.height >= 2;
}

function moveWebview(label: string, bounds: Bounds): void {
  setWebviewPosition(label, bounds.x, bounds.y).catch(ignore);
  setWebviewSize(label, bounds.width, bounds.height).catch(ignore);
}

function createHost(options: () => ChildWebviewOptions) {
  let label: string | null = null;
  let creating = false;
  let failed = false;
  let tornDown = false;
  let pendingAddress: string | null = null;
  let placeTimer: number | undefined;
  let frameRequest: number | undefined;

  const cancelWaits = () => {
    window.clearTimeout(placeTimer);
    placeTimer = undefined;
    if (frameRequest !== undefined) cancelAnimationFrame(frameRequest);
    frameRequest = undefined;
  };

  const place = () => {
    placeTimer = undefined;
    const { frame, shown } = options();
    if (tornDown || label === null || !shown) return;
    const bounds = measure(frame);
    if (fits(bounds)) moveWebview(label, bounds);
  };

  const requestPlacement = () => {
    window.clearTimeout(placeTimer);
    placeTimer = window.setTimeout(place, PLACE_DELAY_MS);
  };

  const park = () => {
    cancelWaits();
    if (label !== null) moveWebview(label, PARKED);
  };

  const create = async (prefix: string) => {
    await closeOwnWebviews(prefix);
    if (tornDown) {
      creating = false;
      return;
    }
    const current = options();
    const created = nextLabel(prefix);
    const address = current.startingAddress();
    const bounds = measure(current.frame) ?? { x: 0, y: 0, width: 1, height: 1 };
    const request = createWebview(created, address, bounds);
    current.onCreateStart();
    try {
      await request;
    } catch (error) {
      creating = false;
      pendingAddress = null;
      if (tornDown) return;
      failed = true;
      options().onCreateFailed(creationErrorText(error));
      return;
    }
    creating = false;
    if (tornDown) {
      closeWebview(created).catch(ignore);
      return;
    }
    label = created;
    options().onCreated();
    if (pendingAddress !== null && pendingAddress !== address) {
      evalWebview(created, navigationScript(pendingAddress)).catch(ignore);
    }
    pendingAddress = null;
    // The tool may have been hidden or covered while the view was being made.
    if (options().shown) requestPlacement();
    else park();
  };

  const ensure = () => {
    const { enabled, shown, frame, spaceId } = options();
    if (!enabled || !shown || tornDown || creating || failed) return;
    if (label !== null) {
      requestPlacement();
      return;
    }
    if (!fits(measure(frame))) {
      if (frameRequest !== undefined) cancelAnimationFrame(frameRequest);
      frameRequest = requestAnimationFrame(() => {
        frameRequest = undefined;
        ensure();
      });
      return;
    }
    creating = true;
    void create(labelPrefix(spaceId));
  };

  return {
    setUp() {
      tornDown = false;
    },
    tearDown() {
      tornDown = true;
      cancelWaits();
      label = null;
      pendingAddress = null;
      void closeOwnWebviews(labelPrefix(options().spaceId));
    },
    show() {
      cancelWaits();
      if (label === null) {
        ensure();
        return;
      }
      frameRequest = requestAnimationFrame(() => {
        frameRequest = undefined;
        place();
      });
    },
    park,
    retry() {
      failed = false;
      ensure();
    },
    requestPlacement,
    navigate(address: string) {
      if (label !== null) evalWebview(label, navigationScript(address)).catch(ignore);
      else if (creating) pendingAddress = address;
    },
    run(script: string) {
      if (label === null) return false;
      evalWebview(label, script).catch(ignore);
      return true;
    },
  };
}

export function useChildWebview(options: ChildWebviewOptions): ChildWebview {
  const latest = useRef(options);
  latest.current = options;
  const [host] = useState(() => createHost(() => latest.current));
  const { shown, enabled, frame } = options;

  useEffect(() => {
    host.setUp();
    return () => host.tearDown();
  }, [host]);

  useEffect(() => {
    if (!enabled) return;
    if (shown) host.show();
    else host.park();
  }, [host, shown, enabled]);

  useEffect(() => {
    if (!enabled || !shown) return;
    const stopResize = listenWindow("resize", () => host.requestPlacement());
    const element = frame.current;
    const observer =
      element && typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => host.requestPlacement()) : null;
    if (element) observer?.observe(element);
    return () => {
      stopResize();
      observer?.disconnect();
    };
  }, [host, shown, enabled, frame]);

  return host;
}
