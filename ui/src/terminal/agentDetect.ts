// Recognising an agent's command-line tool from a typed line and from what the screen shows.

export type AgentName = "claude" | "codex" | "opencode" | "grok";

const AGENTS: ReadonlySet<string> = new Set(["claude", "codex", "opencode", "grok"]);

/** The agent a command line starts, or null. */
export function detectAgentCommand(line: string): AgentName | null {
  const command = line.trim().replace(/^&\s+/, "");
  let word = command.split(/\s+/)[0] ?? "";
  word = word.replace(/^["']/, "").replace(/["']$/, "");
  word = word.slice(Math.max(word.lastIndexOf("/"), word.lastIndexOf("\\")) + 1);
  word = word.replace(/\.(cmd|exe|ps1)$/i, "").toLowerCase();
  return AGENTS.has(word) ? (word as AgentName) : null;
}

export function isAgentExitWord(line: string): boolean {
  const word = line.trim().toLowerCase();
  return word === "/exit" || word === "/quit" || word === "exit" || word === "quit";
}

/** The part of a terminal buffer the screen scan needs. */
export interface ScreenBuffer {
  readonly baseY: number;
  readonly cursorY: number;
  readonly length: number;
  getLine(y: number): { translateToString(trimRight?: boolean): string } | undefined;
}

export const SCREEN_TAIL_LINES = 6;

function lineText(buffer: ScreenBuffer, y: number): string {
  return (buffer.getLine(y)?.translateToString(true) ?? "").replace(/\s+$/, "");
}

/**
 * The six lines ending at the last non-blank line of the screen (or at the cursor row when that
 * is lower), trailing blanks removed, lower-cased. Reading the screen's last six rows instead
 * would see only blanks whenever an agent's interface sits at the top of a fresh screen.
 */
export function screenTail(buffer: ScreenBuffer): string {
  let end = buffer.baseY + buffer.cursorY;
  for (let y = buffer.length - 1; y > end; y--) {
    if (lineText(buffer, y) !== "") {
      end = y;
      break;
    }
  }
  const lines: string[] = [];
  for (let y = Math.max(0, end - SCREEN_TAIL_LINES + 1); y <= end; y++) {
    lines.push(lineText(buffer, y));
  }
  return lines.join("\n").toLowerCase();
}
