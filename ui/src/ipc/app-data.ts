// Commands of the plain-text app-data files.
import { invoke } from "./index";

/** The stored text, or null when nothing is stored under the key. */
export async function loadAppData(key: string): Promise<string | null> {
  const value = await invoke<unknown>("load_app_data", { key });
  return typeof value === "string" ? value : null;
}

export function saveAppData(key: string, value: string): Promise<void> {
  return invoke<void>("save_app_data", { key, value });
}
