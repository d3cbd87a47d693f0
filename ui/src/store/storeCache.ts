// The page's copy of the key-value store: read from memory, written through to the back end.
// When the first load fails the cache keeps edits in memory only, so an empty default never
// replaces the user's saved values; `retryStoreLoad` tries the load again. A write the back end
// refuses is kept too, and shown, until `retryStoreSaves` or a later write of the key lands.
import { hasBackend } from "@/ipc";
import { deleteStore, loadAllStore, saveStore } from "@/ipc/store";
import { errorText } from "@/kit/errorText";
import { ACTIVE_SPACE_KEY, SPACES_KEY, addressStoreKey, layoutKey } from "./sharedKeys";

export type StoreLoad =
  | { state: "loaded" }
  /** No back end serves the page: the cache stays empty. */
  | { state: "unavailable" }
  /** The load failed: nothing is written until a retry succeeds. */
  | { state: "failed"; error: string };

/** A value views follow through useSyncExternalStore. */
function observable<T>(initial: T) {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: (): T => value,
    set(next: T): void {
      value = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

const cache = new Map<string, string>();
const loadState = observable<StoreLoad>({ state: "unavailable" });
const setLoad = loadState.set;
export const getStoreLoad = loadState.get;
export const subscribeStoreLoad = loadState.subscribe;

export type StoreSave =
  | { state: "saved" }
  /** `keys` changes are in the cache only; `error` is why the last of them failed. */
  | { state: "failed"; error: string; keys: number };

const SAVED: StoreSave = { state: "saved" };
const saveState = observable<StoreSave>(SAVED);
export const getStoreSave = saveState.get;
export const subscribeStoreSave = saveState.subscribe;
// The keys whose last write failed.
const unsaved = new Set<string>();
// The newest write of each key still waiting for its answer: only that answer counts.
const pendingWrites = new Map<string, number>();
let lastWrite = 0;
let lastSaveError = "";

function publishSave(): void {
  const save = saveState.get();
  const next: StoreSave = unsaved.size === 0 ? SAVED : { state: "failed", error: lastSaveError, keys: unsaved.size };
  const same =
    next.state === "saved"
      ? save.state === "saved"
      : save.state === "failed" && save.error === next.error && save.keys === next.keys;
  if (!same) saveState.set(next);
}

function settleWrite(key: string, write: number, error: string | null): void {
  if (pendingWrites.get(key) !== write) return;
  pendingWrites.delete(key);
  if (error === null) {
    unsaved.delete(key);
  } else {
    unsaved.add(key);
    lastSaveError = error;
  }
  publishSave();
}

/** Writes the cached value of `key` to the back end, or deletes the key when the cache has none. */
function writeThrough(key: string): void {
  const write = ++lastWrite;
  pendingWrites.set(key, write);
  const text = cache.get(key);
  (text === undefined ? deleteStore(key) : saveStore(key, text)).then(
    () => settleWrite(key, write, null),
    (error: unknown) => settleWrite(key, write, errorText(error)),
  );
}

/** Sends again every change whose write failed. */
export function retryStoreSaves(): void {
  if (getStoreLoad().state === "failed") return;
  for (const key of [...unsaved]) writeThrough(key);
}

function forgetWrites(): void {
  unsaved.clear();
  pendingWrites.clear();
  publishSave();
}

async function fetchEntries(): Promise<[string, string][]> {
  const result = await loadAllStore();
  if (!Array.isArray(result)) throw new Error("The store listing is not a list");
  return result.filter(
    (pair): pair is [string, string] =>
      Array.isArray(pair) && typeof pair[0] === "string" && typeof pair[1] === "string",
  );
}

// The first load when asked for before initStore (see requestStoreLoad); taken once.
let requested: Promise<[string, string][]> | null = null;

/** Asks the back end for the store now; the next initStore takes this answer instead of asking
 * again, so the page can run the rest of its script while the answer is on its way. */
export function requestStoreLoad(): void {
  if (requested || !hasBackend()) return;
  requested = fetchEntries();
  // A failure is reported by the initStore that takes it.
  requested.catch(() => {});
}

async function loadInto(): Promise<void> {
  const loading = requested ?? fetchEntries();
  requested = null;
  let entries: [string, string][];
  try {
    entries = await loading;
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
  forgetWrites();
  if (!hasBackend()) {
    setLoad({ state: "unavailable" });
    return;
  }
  await loadInto();
}

/** After a failed load: loads again, replacing what the cache held meanwhile. */
export async function retryStoreLoad(): Promise<void> {
  if (getStoreLoad().state !== "failed") return;
  await loadInto();
}

/** Keys that older versions kept in the web view's local storage. */
export function isLegacyStoreKey(key: string): boolean {
  return (
    key === SPACES_KEY ||
    key === ACTIVE_SPACE_KEY ||
    key === "brambleyard-terminal-fontsize" ||
    key.startsWith("brambleyard-tools-sidebar-") ||
    key.startsWith(layoutKey("")) ||
    key.startsWith(addressStoreKey(""))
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
  if (getStoreLoad().state === "failed") return;
  writeThrough(key);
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
  // The back end holds the agent's value: a failed write of ours no longer waits for a retry.
  if (unsaved.delete(key)) publishSave();
}

export function storeDelete(key: string): void {
  cache.delete(key);
  if (getStoreLoad().state === "failed") return;
  writeThrough(key);
}
