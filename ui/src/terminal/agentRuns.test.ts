import { Terminal } from "@xterm/headless";
import { screenTail } from "./agentDetect";
import { createAgentRunTracker } from "./agentRuns";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Step = { typed: string } | { out: string } | { wait: number } | { initial: string };

interface Case {
  name: string;
  steps: Step[];
  reports: boolean[];
  longRuns: [string | null, number][];
  agent: string | null;
}

// Output once a second for `seconds`, as a busy agent prints.
const busy = (seconds: number, text = "working"): Step[] =>
  Array.from({ length: seconds }, (_, i) => [{ out: `${text} ${i}\r\n` }, { wait: 1000 }] as Step[]).flat();

const cases: Case[] = [
  {
    name: "codex: the command alone starts no run, the next line does, quiet time ends it",
    steps: [{ typed: "codex\r" }, { out: "codex ready\r\n" }, { wait: 3000 }, { typed: "fix the bug\r" }, ...busy(6), { wait: 3000 }],
    reports: [true, false],
    // Six seconds of output, the last scan 150 ms after the last write, then 2,500 ms of quiet.
    longRuns: [["codex", 5000 + 150 + 2500]],
    agent: "codex",
  },
  {
    name: "a short run neither rings nor records",
    steps: [{ typed: "codex\r" }, { typed: "hi\r" }, { out: "ok\r\n" }, { wait: 3000 }],
    reports: [true, false],
    longRuns: [],
    agent: "codex",
  },
  {
    name: "claude: runs while its busy marker shows and ends 500 ms after it is gone",
    steps: [
      { typed: "claude\r" },
      { typed: "explain\r" },
      { out: "\u001b[2J\u001b[H> explain\r\n" },
      { wait: 1000 },
      ...busy(6, "· Thinking… (esc to interrupt)"),
      { out: "\u001b[2J\u001b[H> explain\r\nDone.\r\n" },
      { wait: 1000 },
    ],
    reports: [true, false],
    // From the scan that first saw the marker to 500 ms after the scan that misses it, 6 s later.
    longRuns: [["claude", 6000 + 500]],
    agent: "claude",
  },
  {
    name: "the claude banner on screen makes claude the agent",
    steps: [{ out: "Welcome to Claude Code!\r\n" }, { wait: 200 }],
    reports: [],
    longRuns: [],
    agent: "claude",
  },
  {
    name: "exit stops the run and forgets the agent",
    steps: [{ typed: "codex\r" }, { typed: "go\r" }, { typed: "exit\r" }, { wait: 3000 }],
    reports: [true, false],
    longRuns: [],
    agent: null,
  },
  {
    name: "ctrl-c stops the run but keeps the agent",
    steps: [{ typed: "codex\r" }, { typed: "go\r" }, { typed: "\u0003" }, { wait: 3000 }],
    reports: [true, false],
    longRuns: [],
    agent: "codex",
  },
  {
    name: "ctrl-d forgets the agent",
    steps: [{ typed: "opencode\r" }, { typed: "\u0004" }],
    reports: [],
    longRuns: [],
    agent: null,
  },
  {
    name: "backspace edits the typed line and control bytes are skipped",
    steps: [{ typed: "grokk\u007f" }, { typed: "\u0001\r" }],
    reports: [],
    longRuns: [],
    agent: "grok",
  },
  {
    name: "an exit word with no agent known is just a line",
    steps: [{ typed: "exit\r" }],
    reports: [],
    longRuns: [],
    agent: null,
  },
  {
    name: "an initial opencode starts a run at once",
    steps: [{ initial: "opencode" }, ...busy(6), { wait: 3000 }],
    reports: [true, false],
    longRuns: [["opencode", 5000 + 150 + 2500]],
    agent: "opencode",
  },
  {
    name: "an initial claude starts no run",
    steps: [{ initial: "claude --dangerously-skip-permissions" }, { out: "hello\r\n" }, { wait: 3000 }],
    reports: [],
    longRuns: [],
    agent: "claude",
  },
];

test.each(cases)("$name", async ({ steps, reports, longRuns, agent }) => {
  const term = new Terminal({ rows: 24, cols: 80, allowProposedApi: true });
  const seenReports: boolean[] = [];
  const seenLongRuns: [string | null, number][] = [];
  const tracker = createAgentRunTracker({
    screenTail: () => screenTail(term.buffer.active),
    reportActivity: (active) => seenReports.push(active),
    onLongRun: (name, duration) => seenLongRuns.push([name, duration]),
  });
  for (const step of steps) {
    if ("typed" in step) tracker.typed(step.typed);
    else if ("initial" in step) tracker.initialCommand(step.initial);
    else if ("out" in step) term.write(step.out, () => tracker.outputWritten());
    else await vi.advanceTimersByTimeAsync(step.wait);
  }
  expect(seenReports).toEqual(reports);
  expect(seenLongRuns).toEqual(longRuns);
  expect(tracker.agent).toBe(agent);
  for (const [, duration] of seenLongRuns) expect(Number.isInteger(duration)).toBe(true);
  tracker.dispose();
  term.dispose();
});

test("dispose while a run is reported reports it inactive", () => {
  const reports: boolean[] = [];
  const tracker = createAgentRunTracker({ screenTail: () => "", reportActivity: (a) => reports.push(a), onLongRun: () => {} });
  tracker.initialCommand("codex");
  tracker.dispose();
  expect(reports).toEqual([true, false]);
});
