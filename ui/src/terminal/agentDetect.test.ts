import { Terminal } from "@xterm/headless";
import { detectAgentCommand, isAgentExitWord, screenTail } from "./agentDetect";

test.each([
  ["claude", "claude"],
  ["  codex --model o4 ", "codex"],
  ["& 'C:\\Tools\\Codex\\codex.exe' --full-auto", "codex"],
  ['"/usr/local/bin/opencode"', "opencode"],
  ["GROK.CMD", "grok"],
  ["~/bin/Claude.PS1 -p hi", "claude"],
  ["claude-code", null],
  ["claudette", null],
  ["echo claude", null],
  ["&claude", null],
  ["", null],
  ["codex.sh", null],
])("detectAgentCommand(%j) is %s", (line, expected) => {
  expect(detectAgentCommand(line)).toBe(expected);
});

test.each([
  ["exit", true],
  [" /QUIT ", true],
  ["/exit", true],
  ["quit", true],
  ["exit 1", false],
  ["/exits", false],
])("isAgentExitWord(%j) is %s", (line, expected) => {
  expect(isAgentExitWord(line)).toBe(expected);
});

function written(term: Terminal, data: string): Promise<void> {
  return new Promise((resolve) => term.write(data, resolve));
}

describe("screenTail", () => {
  const cases: { name: string; output: string; expected: string }[] = [
    {
      name: "busy marker at the top of a mostly empty screen",
      output: "\u001b[2J\u001b[H> fix the bug\r\n  Thinking… (Esc to interrupt)\r\n\u001b[H",
      expected: "> fix the bug\n  thinking… (esc to interrupt)",
    },
    {
      name: "only the six lines ending at the last non-blank one",
      output: Array.from({ length: 10 }, (_, i) => `line ${i}`).join("\r\n"),
      expected: ["line 4", "line 5", "line 6", "line 7", "line 8", "line 9"].join("\n"),
    },
    {
      name: "cursor below the text counts as the end",
      output: "a\r\nb\r\n\r\n\r\n\r\n\r\n\r\n",
      expected: ["", "", "", "", "", ""].join("\n"),
    },
  ];
  test.each(cases)("$name", async ({ output, expected }) => {
    const term = new Terminal({ rows: 24, cols: 80, allowProposedApi: true });
    await written(term, output);
    expect(screenTail(term.buffer.active)).toBe(expected);
    term.dispose();
  });

  test("a full screen with scrollback reads its bottom lines", async () => {
    const term = new Terminal({ rows: 5, cols: 40, allowProposedApi: true });
    await written(term, Array.from({ length: 30 }, (_, i) => `row ${i}   `).join("\r\n"));
    expect(screenTail(term.buffer.active)).toBe(["row 24", "row 25", "row 26", "row 27", "row 28", "row 29"].join("\n"));
    term.dispose();
  });
});
