// The page's copy of the key-value store: read from memory, written through to the back end.
// When the first load fails the cache keeps edits in memory only, so an empty default never
// replaces the user's saved values; `retryStoreLoad` tries the load again.
import { hasBackend } from "@/ipc";
import { deleteStore, loadAllStore, saveStore } from "@/ipc/store";
import { errorText } from "@/kit/errorText";

export type StoreLoad =
  | { state: "loaded" }
  /** No back end serves the page: the cache stays empty. */
  | { state: "unavailable" }
  /** The load failed: nothing is written until a retry succeeds. */
  | { state: "failed"; error: string };

const cache = new Map<string, string>();
let load: StoreLoad = { state: "unavailable" };
const loadListeners = new Set<() => void>();

function setLoad(next: StoreLoad): void {
  load = next;
  for (const listener of [...loadListeners]) listener();
}

export function getStoreLoad(): StoreLoad {
  return load;
}

export function subscribeStoreLoad(listener: () => void): () => void {
  loadListeners.add(listener);
  return () => loadListeners.delete(listener);
}

async function fetchEntries(): Promise<[string, string][]> {
  const result = await loadAllStore();
  if (!Array.isArray(result)) throw new Error("The store listing is not a list");
  return result.filter(
    (pair): pair is [string, string] =>
      Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string",
  );
}

async function loadInto(): Promise<void> {
  let entries: [string, string][];
  try {
    entries = await fetchEntries();
  } catch (error) {
    setLoad({ state: "failed", error: errorText(error) });
    return;
  }
  cache.clear();
  for (const [key, text] of entries) cache.set(key, text);
  // Only against a loaded store: "the store already has a value" cannot be judged otherwise.
  // Views learn of the load only afterwards, so they see the migrated values too.
  await migrateLegacyStorage();
  setLoad({ state: "loaded" });
}

/** Loads the whole store into the cache; always resolves. */
export async function initStore(): Promise<void> {
  cache.clear();
  if (!hasBackend()) {
    setLoad({ state: "unavailable" });
    return;
  }
  await loadInto();
}

/** After a failed load: loads again, replacing what the cache held meanwhile. */
export async function retryStoreLoad(): Promise<void> {
  if (load.state !== "failed") return;
  await loadInto();
}

/** Keys that older versions kept in the web view's local storage. */
export function isLegacyStoreKey(key: string): boolean {
  return (
    key === "brambleyard-spaces" ||
    key === "brambleyard-active-space" ||
    key === "brambleyard-terminal-fontsize" ||
    key.startsWith("brambleyard-tools-sidebar-") ||
    key.startsWith("brambleyard-layout-") ||
    key.startsWith("brambleyard-browser-")
  );
}

async function migrateLegacyStorage(): Promise<void> {
  try {
    const keys: string[] = [];
    for (let index = 0; index < localStorage.length; index++) {
      const key = localStorage.key(index);
      if (key !== null && isLegacyStoreKey(key)) keys.push(key);
    }
    const saves: Promise<void>[] = [];
    for (const key of keys) {
      const text = localStorage.getItem(key);
      if (text !== null && !cache.has(key)) {
        cache.set(key, text);
        // The local copy goes only once the store holds it, so a failed save loses nothing.
        saves.push(saveStore(key, text).then(() => localStorage.removeItem(key), () => {}));
      } else {
        localStorage.removeItem(key);
      }
    }
    await Promise.all(saves);
  } catch (error) {
    console.error("[store] legacy localStorage migration failed", error);
  }
}

/** The stored value, or null when absent or not valid JSON. */
export function storeGet<T = unknown>(key: string): T | null {
  const text = cache.get(key);
  if (text === undefined) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

/** The value's JSON text; undefined, functions and symbols have none, and a cycle fails. */
function jsonText(value: unknown): { text: string | undefined } | null {
  try {
    return { text: JSON.stringify(value) };
  } catch {
    return null;
  }
}

export function storeSet(key: string, value: unknown): void {
  const text = jsonText(value)?.text;
  if (text === undefined || cache.get(key) === text) return;
  cache.set(key, text);
  if (load.state === "failed") return;
  saveStore(key, text).catch(() => {});
}

/**
 * Takes a value the back end has already written (an agent's change): the cache holds it, so a
 * view that writes the same value sends nothing, and nothing is written back. `undefined` drops
 * the key.
 */
export function storeAdopt(key: string, value: unknown): void {
  const json = jsonText(value);
  if (!json) return;
  const { text } = json;
  if (text === undefined) cache.delete(key);
  else cache.set(key, text);
}

export function storeDelete(key: string): void {
  cache.delete(key);
  if (load.state === "failed") return;
  deleteStore(key).catch(() => {});
}
