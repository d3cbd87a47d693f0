// Turns git's unified diff text into numbered rows for the diff view.

export type DiffLineType = "hunk" | "metadata" | "addition" | "deletion" | "context";

export interface DiffLine {
  content: string;
  oldLine: number | null;
  newLine: number | null;
  type: DiffLineType;
}

const HUNK_HEADER = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/;
const NO_NEWLINE = "\\ No newline at end of file";

export function parseDiff(diff: string): DiffLine[] {
  let oldLine: number | null = null;
  let newLine: number | null = null;
  const advance = (value: number | null) => (value === null ? null : value + 1);

  return diff.split("\n").map((content): DiffLine => {
    const hunk = HUNK_HEADER.exec(content);
    if (hunk) {
      oldLine = Number(hunk[1]);
      newLine = Number(hunk[2]);
      return { content, oldLine: null, newLine: null, type: "hunk" };
    }
    if (["diff ", "index ", "---", "+++"].some((prefix) => content.startsWith(prefix))) {
      return { content, oldLine: null, newLine: null, type: "metadata" };
    }
    if (content.startsWith("+")) {
      const line = { content, oldLine: null, newLine, type: "addition" as const };
      newLine = advance(newLine);
      return line;
    }
    if (content.startsWith("-")) {
      const line = { content, oldLine, newLine: null, type: "deletion" as const };
      oldLine = advance(oldLine);
      return line;
    }
    const line = { content, oldLine, newLine, type: "context" as const };
    // The marker belongs to the line before it and takes no number of its own.
    if (content !== NO_NEWLINE) {
      oldLine = advance(oldLine);
      newLine = advance(newLine);
    }
    return line;
  });
}
