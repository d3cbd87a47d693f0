import "./jsdomSupport";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { createTerminalSession, terminalSessions } from "./terminalSession";
import { screenTail } from "./agentDetect";

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend();
  for (const command of ["create_pty", "write_pty", "resize_pty", "kill_pty", "memory_record_activity", "save_store"]) {
    backend.handle(command, () => null);
  }
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const written = (session: ReturnType<typeof createTerminalSession>) =>
  new Promise<void>((resolve) => session.term.write("", resolve));

test("a session opens its terminal, shows its output, types its command once and ends its terminal", async () => {
  const parent = document.body.appendChild(document.createElement("div"));
  const session = createTerminalSession({
    parent,
    paneId: "p1",
    spaceId: "s1",
    workdir: "/work",
    theme: "bryforge",
    report: () => {},
    initialCommand: "  echo hi\u001b[2J\r rm -rf ~ ",
  });
  terminalSessions.set("p1", session);
  await settle();

  const create = backend.calls.find((call) => call.command === "create_pty")!;
  expect(create.args).toMatchObject({ id: "p1", workdir: "/work", spaceId: "s1", shell: null });
  expect(backend.channelIds("create_pty")).toHaveLength(1);
  expect(backend.calls.filter((call) => call.command === "write_pty").map((call) => call.args)).toEqual([
    { id: "p1", data: "clear; echo hi [2J  rm -rf ~\r" },
  ]);

  backend.sendToChannel(backend.channelIds("create_pty")[0], new TextEncoder().encode("hello from the shell\r\n"));
  await written(session);
  expect(screenTail(session.term.buffer.active)).toContain("hello from the shell");

  expect(parent.contains(session.term.element!)).toBe(true);
  terminalSessions.destroy("p1");
  expect(terminalSessions.has("p1")).toBe(false);
  expect(parent.childElementCount).toBe(0);
  expect(backend.calls.filter((call) => call.command === "kill_pty").map((call) => call.args)).toEqual([{ id: "p1" }]);
});

test("a message's bytes are handed back once parsed, unless the output filter still holds a frame of them", async () => {
  const session = createTerminalSession({ paneId: "p2", spaceId: "s1", theme: "bryforge", report: () => {} });
  await settle();
  const channel = backend.channelIds("create_pty")[0];
  const plain = new TextEncoder().encode("plain output\r\n");
  const framed = new TextEncoder().encode("\u001b[?2026hhalf a frame");
  backend.sendToChannel(channel, plain);
  backend.sendToChannel(channel, framed);
  await written(session);
  expect(backend.acknowledged.map((ack) => ack.bytes)).toEqual([plain.byteLength, framed.byteLength]);
  expect(backend.recycled.map((bytes) => bytes.buffer)).toEqual([plain.buffer]);
  session.destroy();
});

test("a long agent run rings with the pane's key and is recorded only with a folder", async () => {
  vi.useFakeTimers();
  const cases = [
    { workdir: "/work", recorded: 1 },
    { workdir: null, recorded: 0 },
  ];
  for (const { workdir, recorded } of cases) {
    backend.calls.length = 0;
    const chimes: string[] = [];
    const reports: [string, string, boolean][] = [];
    const session = createTerminalSession({
      paneId: "p2",
      spaceId: "s2",
      workdir,
      theme: "bryforge",
      report: (spaceId, paneId, active) => reports.push([spaceId, paneId, active]),
      initialCommand: "codex",
      playCompletionChime: (key) => chimes.push(key),
    });
    await vi.advanceTimersByTimeAsync(0);
    const channel = backend.channelIds("create_pty")[0];
    for (let i = 0; i < 6; i++) {
      backend.sendToChannel(channel, new TextEncoder().encode(`step ${i}\r\n`));
      await vi.advanceTimersByTimeAsync(1000);
    }
    await vi.advanceTimersByTimeAsync(3000);
    expect(reports).toEqual([
      ["s2", "p2", true],
      ["s2", "p2", false],
    ]);
    expect(chimes).toEqual(["s2:p2"]);
    const records = backend.calls.filter((call) => call.command === "memory_record_activity");
    expect(records).toHaveLength(recorded);
    if (recorded) {
      expect(records[0].args).toMatchObject({ spaceId: "s2", workdir: "/work", agent: "codex" });
      expect(Number.isInteger(records[0].args.durationMs)).toBe(true);
      expect(records[0].args.durationMs).toBeGreaterThanOrEqual(5000);
    }
    session.destroy();
  }
});

test("the paste keys and the middle click paste the clipboard or the primary selection, bracketed when the program asks", async () => {
  backend.handle("shell:clipboard.read_text", ({ selection }) => (selection === "primary" ? "selected text" : "copied\ntext"));
  const parent = document.body.appendChild(document.createElement("div"));
  const session = createTerminalSession({ parent, paneId: "p3", spaceId: "s1", theme: "bryforge", report: () => {} });
  await settle();
  const channel = backend.channelIds("create_pty")[0];
  const output = async (text: string) => {
    backend.sendToChannel(channel, new TextEncoder().encode(text));
    await written(session);
  };
  const key = (init: KeyboardEventInit) => new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  const middle = (init: MouseEventInit = {}) => new MouseEvent("mouseup", { bubbles: true, cancelable: true, button: 1, ...init });
  const textarea = session.term.textarea!;
  const screen = session.term.element!.querySelector(".xterm-screen")!;
  // The shell's line editor asks for bracketed paste; a program that reads the mouse asks for clicks.
  await output("\u001b[?2004h");
  const cases = [
    { name: "ctrl v", target: textarea, event: key({ key: "v", ctrlKey: true }), pasted: "copied\rtext" },
    { name: "ctrl shift v", target: textarea, event: key({ key: "V", ctrlKey: true, shiftKey: true }), pasted: "copied\rtext" },
    { name: "shift insert", target: textarea, event: key({ key: "Insert", shiftKey: true }), pasted: "selected text" },
    { name: "middle click", target: screen, event: middle(), pasted: "selected text" },
    { name: "middle click to a program reading the mouse", mouse: true, target: screen, event: middle(), pasted: null },
    { name: "shift middle click to a program reading the mouse", mouse: true, target: screen, event: middle({ shiftKey: true }), pasted: "selected text" },
  ];
  for (const c of cases) {
    await output(c.mouse ? "\u001b[?1000h" : "\u001b[?1000l");
    backend.calls.length = 0;
    c.target.dispatchEvent(c.event);
    await settle();
    const writes = backend.calls.filter((call) => call.command === "write_pty").map((call) => call.args.data);
    expect(writes, c.name).toEqual(c.pasted === null ? [] : [`\u001b[200~${c.pasted}\u001b[201~`]);
    // The web view's own paste would bring the clipboard a second time.
    expect(c.event.defaultPrevented, c.name).toBe(true);
  }
  session.destroy();
  parent.remove();
});

test("each change of the widget's size goes to the terminal once, and a fit to the same size sends nothing", async () => {
  const session = createTerminalSession({ paneId: "p3", spaceId: "s1", theme: "bryforge", report: () => {} });
  await settle();
  const sizes = () => backend.calls.filter((call) => call.command === "resize_pty").map((call) => call.args);
  expect(backend.calls.find((call) => call.command === "create_pty")!.args).toMatchObject({ rows: 24, cols: 80 });
  const steps = [
    { rows: 40, cols: 120, sent: [{ id: "p3", rows: 40, cols: 120 }] },
    { rows: 40, cols: 120, sent: [] },
    { rows: 10, cols: 120, sent: [{ id: "p3", rows: 10, cols: 120 }] },
  ];
  for (const { rows, cols, sent } of steps) {
    backend.calls.length = 0;
    session.term.resize(cols, rows);
    await settle();
    expect(sizes(), `${rows}x${cols}`).toEqual(sent);
  }
  session.destroy();
  backend.calls.length = 0;
  session.term.resize(80, 24);
  expect(sizes()).toEqual([]);
});
