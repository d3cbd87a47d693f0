// Commands of the key-value store.
import { invoke } from "./index";

/** Every stored key with its text, as [key, text] pairs. */
export function loadAllStore(): Promise<unknown> {
  return invoke("load_all_store");
}

export function saveStore(key: string, value: string): Promise<void> {
  return invoke<void>("save_store", { key, value });
}

export function deleteStore(key: string): Promise<void> {
  return invoke<void>("delete_store", { key });
}
