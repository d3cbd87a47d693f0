// The one gate for text typed into a terminal on the user's behalf: no control character in it
// can press Enter, erase the line or start an escape sequence for the user.

/** Replaces C0 control characters (ESC included) and DEL with a space. */
export function sanitizeTerminalText(text: string): string {
  return text.replace(/[\u0000-\u001f\u007f]/g, " ");
}
