// Text from outside the user's hands (agents' task titles, file names) typed into a shell must not
// carry keys: a line feed would press Enter, an escape could start a key sequence.

/** Replaces every C0 control (line feed, carriage return and escape among them), DEL and the C1
 * controls with a space. */
export function sanitizeTerminalText(text: string): string {
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, " ");
}
