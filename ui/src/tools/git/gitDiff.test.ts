import { parseDiff, type DiffLine } from "./gitDiff";

const row = (type: DiffLine["type"], content: string, oldLine: number | null, newLine: number | null): DiffLine => ({
  content,
  oldLine,
  newLine,
  type,
});

const cases: { name: string; diff: string; expected: DiffLine[] }[] = [
  {
    name: "metadata before the first hunk carries no numbers",
    diff: "diff --git a/f b/f\nindex 1..2 100644\n--- a/f\n+++ b/f",
    expected: [
      row("metadata", "diff --git a/f b/f", null, null),
      row("metadata", "index 1..2 100644", null, null),
      row("metadata", "--- a/f", null, null),
      row("metadata", "+++ b/f", null, null),
    ],
  },
  {
    name: "hunk at 10 and 12: context, addition, deletion each advance their own side",
    diff: "@@ -10,4 +12,5 @@ fn main() {\n ctx\n ctx2\n+added\n-removed\n tail",
    expected: [
      row("hunk", "@@ -10,4 +12,5 @@ fn main() {", null, null),
      row("context", " ctx", 10, 12),
      row("context", " ctx2", 11, 13),
      row("addition", "+added", null, 14),
      row("deletion", "-removed", 12, null),
      row("context", " tail", 13, 15),
    ],
  },
  {
    name: "no-newline marker shows the next numbers without using them",
    diff: "@@ -1 +1 @@\n-old\n\\ No newline at end of file\n+new\n\\ No newline at end of file\n next",
    expected: [
      row("hunk", "@@ -1 +1 @@", null, null),
      row("deletion", "-old", 1, null),
      row("context", "\\ No newline at end of file", 2, 1),
      row("addition", "+new", null, 1),
      row("context", "\\ No newline at end of file", 2, 2),
      row("context", " next", 2, 2),
    ],
  },
  {
    name: "a removed line starting with -- reads as metadata; lines before a hunk are unnumbered",
    diff: "+early\n-early\n@@ -3,2 +3,2 @@\n--- dashes\n x",
    expected: [
      row("addition", "+early", null, null),
      row("deletion", "-early", null, null),
      row("hunk", "@@ -3,2 +3,2 @@", null, null),
      row("metadata", "--- dashes", null, null),
      row("context", " x", 3, 3),
    ],
  },
  {
    name: "a second hunk restarts both counters; malformed headers are context",
    diff: "@@ -1 +1 @@\n a\n@@ -40,2 +50 @@\n b\n@@ x @@",
    expected: [
      row("hunk", "@@ -1 +1 @@", null, null),
      row("context", " a", 1, 1),
      row("hunk", "@@ -40,2 +50 @@", null, null),
      row("context", " b", 40, 50),
      row("context", "@@ x @@", 41, 51),
    ],
  },
  { name: "empty text is one empty context line", diff: "", expected: [row("context", "", null, null)] },
];

describe("parseDiff", () => {
  test.each(cases)("$name", ({ diff, expected }) => {
    expect(parseDiff(diff)).toEqual(expected);
  });
});
