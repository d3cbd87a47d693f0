// The page's copy of the key-value store: read from memory, written through to the back end.
import { hasBackend, invoke } from "@/ipc";

const cache = new Map<string, string>();

export async function initStore(): Promise<void> {
  if (!hasBackend()) return;
  try {
    const entries = await invoke<[string, string][]>("load_all_store");
    for (const [key, text] of entries) cache.set(key, text);
  } catch {
    // The views start from their defaults.
  }
}

export function storeGet<T = unknown>(key: string): T | null {
  const text = cache.get(key);
  if (text === undefined) return null;
  try {
    return JSON.parse(text) as T;
  } catch {
    return null;
  }
}

export function storeSet(key: string, value: unknown): void {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return;
  }
  if (text === undefined || cache.get(key) === text) return;
  cache.set(key, text);
  invoke("save_store", { key, value: text }).catch(() => {});
}

export function storeDelete(key: string): void {
  cache.delete(key);
  invoke("delete_store", { key }).catch(() => {});
}
