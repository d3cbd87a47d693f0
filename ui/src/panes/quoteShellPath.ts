// Turns a path (or any text) into one word that a POSIX shell reads back unchanged.

const PLAIN_WORD = /^[A-Za-z0-9_./:@%+=,-]+$/;

/**
 * Trims the text; words made only of characters no shell treats specially stay bare; everything
 * else is wrapped in single quotes with each ' written as '\''. Double quotes, or passing through
 * text that merely looks quoted, would still let $( ) and backticks in a dropped name run.
 */
export function quoteShellPath(text: string): string {
  const trimmed = text.trim();
  if (trimmed === "") return "";
  if (PLAIN_WORD.test(trimmed)) return trimmed;
  return `'${trimmed.replaceAll("'", `'\\''`)}'`;
}
