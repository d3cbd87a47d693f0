// Window and document subscriptions that share one native listener per event type and flags,
// so many views following "resize" or "keydown" cost the browser a single listener.

type Listener = (event: Event) => void;

interface SharedEntry {
  listeners: Set<Listener>;
  native: (event: Event) => void;
}

const registry = new WeakMap<EventTarget, Map<string, SharedEntry>>();

function flagsOf(options?: boolean | AddEventListenerOptions): { capture: boolean; passive: boolean } {
  if (typeof options === "boolean") return { capture: options, passive: false };
  return { capture: options?.capture === true, passive: options?.passive === true };
}

export function listenShared(
  target: EventTarget,
  type: string,
  listener: Listener,
  options?: boolean | AddEventListenerOptions,
): () => void {
  const { capture, passive } = flagsOf(options);
  const key = `${type}|${capture}|${passive}`;
  let entries = registry.get(target);
  if (!entries) {
    entries = new Map();
    registry.set(target, entries);
  }
  let entry = entries.get(key);
  if (!entry) {
    const listeners = new Set<Listener>();
    // A copy, so listeners that subscribe or unsubscribe others during dispatch do not change
    // who hears the current event.
    const native = (event: Event) => {
      for (const each of [...listeners]) each(event);
    };
    entry = { listeners, native };
    entries.set(key, entry);
    target.addEventListener(type, native, options);
  }
  entry.listeners.add(listener);

  return () => {
    const current = registry.get(target)?.get(key);
    if (!current || !current.listeners.delete(listener) || current.listeners.size > 0) return;
    target.removeEventListener(type, current.native, options);
    registry.get(target)?.delete(key);
  };
}

export function listenWindow<K extends keyof WindowEventMap>(
  type: K,
  listener: (event: WindowEventMap[K]) => void,
  options?: boolean | AddEventListenerOptions,
): () => void {
  return listenShared(window, type, listener as Listener, options);
}

export function listenDocument<K extends keyof DocumentEventMap>(
  type: K,
  listener: (event: DocumentEventMap[K]) => void,
  options?: boolean | AddEventListenerOptions,
): () => void {
  return listenShared(document, type, listener as Listener, options);
}
