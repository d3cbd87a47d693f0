// Address rules of the browser tool: what typed text opens, the labels of a space's child web
// views, the scripts that steer them, and the text shown when one cannot be created.
import { HOME_PAGE, SEARCH_HOST } from "./settings";

// Lone surrogates make encodeURIComponent throw; they become U+FFFD as any text decoder would.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The address that typed text opens: itself, itself over https, or a web search for it. */
export function normaliseAddress(text: string, home = HOME_PAGE, searchHost = SEARCH_HOST): string {
  const trimmed = text.trim();
  if (trimmed === "") return home;
  if (/^https?:\/\//i.test(trimmed)) return trimmed;
  if (trimmed.includes(".") || trimmed.startsWith("localhost") || trimmed.startsWith("127.")) {
    return "https://" + trimmed;
  }
  const query = encodeURIComponent(trimmed.replace(LONE_SURROGATE, "\uFFFD"));
  return `https://${searchHost}/search?q=${query}`;
}

/** "browser-" and the space id, with every character the shell's labels cannot hold as "-". */
export function labelPrefix(spaceId: string): string {
  return "browser-" + spaceId.replace(/[^A-Za-z0-9\-/:_]/gu, "-");
}

export function webviewLabel(prefix: string, counter: number): string {
  return `${prefix}-${counter}`;
}

/**
 * Whether a label is one of the views made under `prefix`: the prefix, "-" and digits only, so
 * space "a" never claims the views of space "a-1" ("browser-a-1-1").
 */
export function isOwnLabel(label: string, prefix: string): boolean {
  if (!label.startsWith(prefix + "-")) return false;
  return /^[0-9]+$/.test(label.slice(prefix.length + 1));
}

/** The address travels as a JSON string literal, never as script text. */
export function navigationScript(address: string): string {
  return "location.href = " + JSON.stringify(address);
}

export const BACK_SCRIPT = "history.back()";
export const FORWARD_SCRIPT = "history.forward()";
export const RELOAD_SCRIPT = "location.reload()";

const CREATION_FALLBACK = "The embedded browser could not be created.";

/** The error view's text for whatever a failed creation rejected with. */
export function creationErrorText(error: unknown): string {
  if (typeof error === "string" && error !== "") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error, null, 2) ?? CREATION_FALLBACK;
  } catch {
    return CREATION_FALLBACK;
  }
}
