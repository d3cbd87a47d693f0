// The two window preferences: their keys, how stored texts read, and the local-storage copy
// that is read synchronously so the first paint is right.

export const NATIVE_WINDOW_BAR_KEY = "brambleyard-native-window-bar";
export const SOUND_NOTIFICATIONS_KEY = "brambleyard-sound-notifications";

export function isMacUserAgent(userAgent: string): boolean {
  return userAgent.includes("Mac");
}

/** "true" or "false" as a flag; any other text (or none) is no answer. */
export function readFlag(text: string | null | undefined): boolean | null {
  if (text === "true") return true;
  if (text === "false") return false;
  return null;
}

export function flagText(value: boolean): string {
  return value ? "true" : "false";
}

/** Off everywhere but macOS; there the local copy, and on when nothing is stored. */
export function initialNativeBar(isMac: boolean, localText: string | null): boolean {
  if (!isMac) return false;
  return localText === null ? true : localText === "true";
}

/** On unless the local copy says "false". */
export function initialSoundEnabled(localText: string | null): boolean {
  return localText !== "false";
}

export function readLocal(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeLocal(key: string, text: string): void {
  try {
    window.localStorage.setItem(key, text);
  } catch {
    // A page without storage keeps the value for this session only.
  }
}
