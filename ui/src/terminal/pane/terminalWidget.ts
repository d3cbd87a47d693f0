// The terminal widget (xterm.js and the session code around it) is a chunk of its own, fetched
// when the first pane mounts, so the first screen paints without waiting for it.
type SessionModule = typeof import("../terminalSession");

let loading: Promise<SessionModule> | null = null;
let loaded: SessionModule | null = null;

/** The session module, loading it on the first call. Callers chain on the same promise, so
 * their callbacks run in the order they asked. */
export function loadTerminalSessions(): Promise<SessionModule> {
  loading ??= import("../terminalSession").then(
    (sessions) => (loaded = sessions),
    (error: unknown) => {
      // A later pane asks again instead of inheriting the failure.
      loading = null;
      throw error;
    },
  );
  return loading;
}

// Once loaded, at once; before that, after the sessions asked for earlier exist.
function withSessions(act: (sessions: SessionModule) => void, load: boolean): void {
  if (loaded) return act(loaded);
  // Until a pane asked for the module there is no session to act on.
  const pending = load ? loadTerminalSessions() : loading;
  pending?.then(act, (error: unknown) => console.error("the terminal widget did not load:", error));
}

export function focusPane(paneId: string): void {
  withSessions((sessions) => sessions.focusPane(paneId), false);
}

let activeTerminal: string | null = null;

/** The pane whose terminal takes the keyboard back; the shown space's workspace view keeps it. */
export function setActiveTerminal(paneId: string | null): void {
  activeTerminal = paneId;
}

/** Gives the keyboard to the shown space's active terminal, after a control outside the panes
 * (a window button, a prompt) took it; nothing while no space shows a pane. */
export function focusActiveTerminal(): void {
  if (activeTerminal) focusPane(activeTerminal);
}

// Writes to the pane's shell even when its widget is not there yet.
export function typeIntoPane(paneId: string, text: string, pressEnter = false): void {
  withSessions((sessions) => sessions.typeIntoPane(paneId, text, pressEnter), true);
}

export function destroySession(paneId: string): void {
  withSessions((sessions) => sessions.terminalSessions.destroy(paneId), false);
}
