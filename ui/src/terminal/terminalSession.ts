// The terminal session object of a pane: an xterm widget bound to one back-end terminal, kept in a
// registry by pane id so that it outlives the pane component (re-renders, moves, space switches).
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Channel } from "@/ipc";
import { readClipboardText, type ClipboardSelection } from "@/ipc/clipboard";
import { openUrl } from "@/ipc/opener";
import { createPty, killPty, memoryRecordActivity, resizePty, writePty } from "@/ipc/terminal";
import type { ReportActivity } from "@/panes/AgentActivityContext";
import { screenTail } from "./agentDetect";
import { createAgentRunTracker } from "./agentRuns";
import { readTerminalFontSize, saveTerminalFontSize } from "./fontSize";
import { terminalKeyAction } from "./keys";
import { createOutputFilter } from "./outputFilter";
import { sanitizeTerminalText } from "./sanitize";
import { terminalThemes, type TerminalThemeName } from "./themes";

export interface ActivityBinding {
  spaceId: string;
  report: ReportActivity;
}

export interface TerminalSession {
  readonly paneId: string;
  readonly term: Terminal;
  readonly fitAddon: FitAddon;
  /** Full-size block the widget is opened in once; panes move it into their terminal area. */
  readonly container: HTMLDivElement;
  activityBinding: ActivityBinding;
  /** Moves the container into `parent`; the widget is opened there the first time. */
  attachTo(parent: HTMLElement): void;
  destroy(): void;
}

export interface TerminalSessionOptions {
  paneId: string;
  spaceId: string;
  workdir?: string | null;
  theme: TerminalThemeName;
  report: ReportActivity;
  initialCommand?: string | null;
  /** Rings when an agent run of five seconds or more ends; given "spaceId:paneId". */
  playCompletionChime?: (key: string) => void;
  /** Where the container goes at once; without it the widget opens on the first `attachTo`. */
  parent?: HTMLElement;
}

const WRITE_PIECE_BYTES = 64 * 1024;

export const TERMINAL_FONT_FAMILY = '"Cascadia Code", "Fira Code", monospace';

function messageBytes(message: unknown): Uint8Array | null {
  // Checked by shape, not instanceof: transports may hand over arrays made in another realm.
  if (ArrayBuffer.isView(message)) return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (Array.isArray(message)) return Uint8Array.from(message as number[]);
  if (typeof message === "string") return new TextEncoder().encode(message);
  return null;
}

/** Fits the widget to its container; a new size goes to the back end (see createTerminalSession). */
export function fitSession(session: TerminalSession): void {
  // A hidden pane has no size; fitting it would squeeze the shell to two columns.
  if (session.container.clientWidth === 0 || session.container.clientHeight === 0) return;
  try {
    session.fitAddon.fit();
  } catch {
    // A container that is not laid out yet has no size to fit to.
  }
}

/** Gives the pane's widget the keyboard focus, now and once more after the dialogs that just
 * closed handed the focus back to their openers. */
export function focusPane(paneId: string): void {
  const focus = () => terminalSessions.get(paneId)?.term.focus();
  focus();
  setTimeout(focus, 0);
}

/** Types text into a pane's shell as keys it cannot carry (see sanitizeTerminalText), optionally
 * followed by Enter, and focuses the pane's widget. */
export function typeIntoPane(paneId: string, text: string, pressEnter = false): void {
  if (!text) return;
  terminalSessions.get(paneId)?.term.focus();
  writePty(paneId, sanitizeTerminalText(text) + (pressEnter ? "\r" : "")).catch(() => {});
}

class TerminalSessionRegistry {
  private readonly sessions = new Map<string, TerminalSession>();

  get(paneId: string): TerminalSession | undefined {
    return this.sessions.get(paneId);
  }

  has(paneId: string): boolean {
    return this.sessions.has(paneId);
  }

  set(paneId: string, session: TerminalSession): void {
    this.sessions.set(paneId, session);
  }

  forEach(visit: (session: TerminalSession, paneId: string) => void): void {
    this.sessions.forEach(visit);
  }

  /** Ends the session of a pane that left its space's tree, killing its terminal. */
  destroy(paneId: string): void {
    const session = this.sessions.get(paneId);
    this.sessions.delete(paneId);
    session?.destroy();
  }
}

export const terminalSessions = new TerminalSessionRegistry();

declare global {
  interface Window {
    __brambleyardTerminals?: TerminalSessionRegistry;
  }
}
// The end-to-end and window tests read the widgets from here (a script of the page's own views
// only: remote content never runs in them).
if (typeof window !== "undefined") window.__brambleyardTerminals = terminalSessions;

export function applyTerminalFontSize(size: number): void {
  terminalSessions.forEach((session) => {
    session.term.options.fontSize = size;
    fitSession(session);
  });
}

export function createTerminalSession(options: TerminalSessionOptions): TerminalSession {
  const { paneId, spaceId, theme } = options;
  const workdir = options.workdir || null;
  const chime = options.playCompletionChime ?? (() => {});

  const container = document.createElement("div");
  container.style.display = "block";
  container.style.width = "100%";
  container.style.height = "100%";

  const term = new Terminal({
    theme: terminalThemes[theme],
    fontFamily: TERMINAL_FONT_FAMILY,
    fontSize: readTerminalFontSize(),
    lineHeight: 1.2,
    cursorBlink: false,
    scrollback: 5000,
    allowTransparency: false,
  });
  const fitAddon = new FitAddon();
  term.loadAddon(fitAddon);
  term.loadAddon(
    // Only Ctrl/Cmd or middle clicks open a link: a plain click selects text.
    new WebLinksAddon((event, uri) => {
      if (event.ctrlKey || event.metaKey || event.button === 1) void openUrl(uri);
    }),
  );

  let destroyed = false;
  let opened = false;
  const session: TerminalSession = {
    paneId,
    term,
    fitAddon,
    container,
    activityBinding: { spaceId, report: options.report },
    attachTo(parent) {
      if (destroyed) return;
      parent.appendChild(container);
      // The widget measures its font when it opens, which needs a container in the document.
      if (!opened) {
        opened = true;
        term.open(container);
      }
    },
    destroy,
  };
  if (options.parent) session.attachTo(options.parent);

  const tracker = createAgentRunTracker({
    screenTail: () => screenTail(term.buffer.active),
    reportActivity: (active) => session.activityBinding.report(session.activityBinding.spaceId, paneId, active),
    onLongRun: (agent, durationMs) => {
      const runSpaceId = session.activityBinding.spaceId;
      chime(`${runSpaceId}:${paneId}`);
      if (agent && workdir) memoryRecordActivity(runSpaceId, workdir, agent, durationMs).catch(() => {});
    },
  });

  // Every change of the widget's size, and only a change, goes to the terminal at once: its
  // program redraws for the size the pane shows.
  const resized = term.onResize(({ rows, cols }) => {
    resizePty(paneId, rows, cols).catch(() => {});
  });

  const typed = term.onData((data) => {
    tracker.typed(data);
    writePty(paneId, data).catch(() => {});
  });

  // The widget's paste brackets the text when the program asked for it, so it is taken as typed
  // input, not as keys.
  const pasteFrom = (source: ClipboardSelection) => {
    void readClipboardText(source).then((text) => {
      if (!destroyed && text) term.paste(text);
    });
  };

  term.attachCustomKeyEventHandler((event) => {
    const fontSize = term.options.fontSize ?? readTerminalFontSize();
    const action = terminalKeyAction(event, fontSize, term.hasSelection());
    if (action.kind === "none") return true;
    event.preventDefault();
    if (event.type !== "keydown") return false;
    if (action.kind === "fontSize") applyTerminalFontSize(saveTerminalFontSize(action.size));
    else if (action.kind === "copy") navigator.clipboard?.writeText(term.getSelection()).catch(() => {});
    else if (action.kind === "paste") pasteFrom(action.from);
    else if (action.kind === "scroll") term.scrollPages(action.pages);
    return false;
  });

  // A middle click pastes the primary selection, as in every Linux terminal; the web view's own
  // middle-click paste (on the release) would bring the clipboard instead, so it never runs. A
  // program that reads the mouse gets the click unless Shift is held, and a link under the
  // pointer opens instead (the web-link add-on).
  const middleClick = (event: MouseEvent) => {
    if (event.button !== 1) return;
    event.preventDefault();
    const programTakesIt = term.modes.mouseTrackingMode !== "none" && !event.shiftKey;
    const onLink = term.element?.classList.contains("xterm-cursor-pointer") ?? false;
    if (!programTakesIt && !onLink) pasteFrom("primary");
  };
  container.addEventListener("mouseup", middleClick);

  const filter = createOutputFilter((bytes) => {
    // The widget parses whole writes between frames: small ones keep each of its tasks short.
    const last = Math.max(0, Math.ceil(bytes.length / WRITE_PIECE_BYTES) - 1) * WRITE_PIECE_BYTES;
    for (let at = 0; at < last; at += WRITE_PIECE_BYTES) term.write(bytes.subarray(at, at + WRITE_PIECE_BYTES));
    term.write(bytes.subarray(last), () => tracker.outputWritten());
  });
  // A message counts as taken once the widget has parsed everything written before it, so the
  // back end stops reading the shell's output while the widget is behind.
  const channel = new Channel(
    (message) => {
      const bytes = messageBytes(message);
      if (!bytes || destroyed) return;
      filter.push(bytes);
      // Once parsed, the widget keeps nothing of its writes; the filter copies what it keeps
      // of a message unless it holds a frame or batch.
      const reusable = !filter.holds();
      term.write("", () => {
        channel.acknowledge(bytes.byteLength);
        if (reusable) channel.recycle(bytes);
      });
    },
    { manualAcknowledge: true },
  );

  createPty({ id: paneId, rows: term.rows, cols: term.cols, workdir, spaceId, onData: channel })
    .then(() => {
      const command = options.initialCommand?.trim() ?? "";
      if (destroyed || command === "") return;
      tracker.initialCommand(command);
      const clear = navigator.userAgent.includes("Windows") ? "cls" : "clear";
      writePty(paneId, `${clear}; ${sanitizeTerminalText(command)}\r`).catch(() => {});
    })
    .catch(() => {});

  function destroy(): void {
    if (destroyed) return;
    destroyed = true;
    tracker.dispose();
    filter.dispose();
    typed.dispose();
    container.removeEventListener("mouseup", middleClick);
    resized.dispose();
    // Output the shell still prints on its way out is dropped with the channel.
    channel.close();
    killPty(paneId).catch(() => {});
    term.dispose();
    container.remove();
  }

  return session;
}
