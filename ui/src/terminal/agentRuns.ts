// Knowing when an agent works in a terminal: from what the user types and from what the screen
// shows. A run starts with a submitted prompt (or the agent's busy marker) and ends after a quiet
// time; long runs are announced so the chime rings and the memory records them.
import { detectAgentCommand, isAgentExitWord, type AgentName } from "./agentDetect";

export const LONG_RUN_MS = 5_000;
export const QUIET_END_MS = 2_500;
export const CLAUDE_END_MS = 500;
export const SCAN_DELAY_MS = 150;
const CLAUDE_BUSY_MARKER = "esc to interrupt";

export interface AgentRunHooks {
  /** The lower-cased tail of the screen (see `screenTail`). */
  screenTail(): string;
  reportActivity(active: boolean): void;
  /** A run of at least LONG_RUN_MS ended; `durationMs` is a whole number. */
  onLongRun(agent: AgentName | null, durationMs: number): void;
}

export interface AgentRunTracker {
  /** Data the widget produced from keys or a paste, before it is sent to the shell. */
  typed(data: string): void;
  /** The command typed for the pane when its terminal was created. */
  initialCommand(command: string): void;
  /** Output reached the screen; asks for a screen scan. */
  outputWritten(): void;
  readonly agent: AgentName | null;
  dispose(): void;
}

export function createAgentRunTracker(hooks: AgentRunHooks): AgentRunTracker {
  let agent: AgentName | null = null;
  let running = false;
  let markerSeen = false;
  let reported = false;
  let startedAt = 0;
  let line = "";
  let idleTimer: ReturnType<typeof setTimeout> | null = null;
  let scanTimer: ReturnType<typeof setTimeout> | null = null;

  const clearIdle = () => {
    if (idleTimer !== null) clearTimeout(idleTimer);
    idleTimer = null;
  };

  const start = () => {
    clearIdle();
    running = true;
    reported = true;
    markerSeen = false;
    startedAt = Date.now();
    hooks.reportActivity(true);
  };

  const stop = () => {
    clearIdle();
    if (reported) hooks.reportActivity(false);
    running = reported = markerSeen = false;
  };

  const finish = () => {
    const duration = Math.round(Date.now() - startedAt);
    const finishedAgent = agent;
    stop();
    if (duration >= LONG_RUN_MS) hooks.onLongRun(finishedAgent, duration);
  };

  const restartIdle = (ms: number, onQuiet: () => void) => {
    clearIdle();
    idleTimer = setTimeout(() => {
      idleTimer = null;
      onQuiet();
    }, ms);
  };

  const scan = () => {
    scanTimer = null;
    const tail = hooks.screenTail();
    if (tail.includes("claude code")) agent = "claude";
    if (agent === "claude") {
      if (tail.includes(CLAUDE_BUSY_MARKER)) {
        if (!running) start();
        markerSeen = true;
        clearIdle();
        return;
      }
      if (!running || !markerSeen) return;
      restartIdle(CLAUDE_END_MS, () => {
        if (running && !hooks.screenTail().includes(CLAUDE_BUSY_MARKER)) finish();
      });
      return;
    }
    if (running) restartIdle(QUIET_END_MS, finish);
  };

  const submitLine = () => {
    const submitted = line.trim();
    line = "";
    const detected = detectAgentCommand(submitted);
    if (detected) {
      agent = detected;
    } else if (agent && isAgentExitWord(submitted)) {
      stop();
      agent = null;
    } else if (agent && agent !== "claude" && submitted !== "") {
      start();
    }
  };

  return {
    typed(data) {
      for (const character of data) {
        const code = character.codePointAt(0)!;
        if (character === "\r" || character === "\n") submitLine();
        else if (code === 127 || code === 8) line = [...line].slice(0, -1).join("");
        else if (code === 3) {
          line = "";
          stop();
        } else if (code === 4) {
          line = "";
          stop();
          agent = null;
        } else if (code >= 32) line += character;
      }
    },
    initialCommand(command) {
      const detected = detectAgentCommand(command);
      if (!detected) return;
      agent = detected;
      if (detected !== "claude") start();
    },
    outputWritten() {
      if (scanTimer === null) scanTimer = setTimeout(scan, SCAN_DELAY_MS);
    },
    get agent() {
      return agent;
    },
    dispose() {
      clearIdle();
      if (scanTimer !== null) clearTimeout(scanTimer);
      scanTimer = null;
      if (reported) hooks.reportActivity(false);
      running = reported = false;
    },
  };
}
