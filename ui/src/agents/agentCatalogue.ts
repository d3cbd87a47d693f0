// The agents whose past sessions can be resumed, and the launch options for new terminals.

export interface CatalogueAgent {
  id: string;
  label: string;
  /** Whether the agent's session history can be listed. */
  supported: boolean;
  /** The command that resumes a session, or null for an id that is not safe to type. */
  resumeCommand?: (sessionId: string) => string | null;
}

// Session ids come from files that other programs write, and the command is typed into a
// shell: only plain ids are accepted, and none that the agent would read as an option.
const SAFE_SESSION_ID = /^[A-Za-z0-9._][A-Za-z0-9._-]*$/;

export function isSafeSessionId(sessionId: string): boolean {
  return SAFE_SESSION_ID.test(sessionId);
}

function resumeWith(prefix: string): (sessionId: string) => string | null {
  return (sessionId) => (isSafeSessionId(sessionId) ? prefix + sessionId : null);
}

export const agentCatalogue: readonly CatalogueAgent[] = [
  { id: "claude", label: "Claude", supported: true, resumeCommand: resumeWith("claude --resume ") },
  { id: "codex", label: "Codex", supported: true, resumeCommand: resumeWith("codex resume ") },
  { id: "opencode", label: "opencode", supported: false },
  { id: "gemini", label: "Gemini", supported: false },
  { id: "droid", label: "Droid", supported: false },
  { id: "pi", label: "pi", supported: false },
];

export interface LaunchOption {
  id: string;
  label: string;
  /** What the new terminal types; "" for a plain shell. */
  command: string;
}

export const agentLaunchOptions: readonly LaunchOption[] = [
  { id: "terminal", label: "Terminal", command: "" },
  { id: "claude-bypass", label: "Claude", command: "claude --dangerously-skip-permissions" },
  { id: "codex", label: "Codex", command: "codex" },
  { id: "pi", label: "pi", command: "pi" },
  { id: "droid", label: "Droid", command: "droid" },
  { id: "opencode", label: "opencode", command: "opencode" },
  { id: "gemini", label: "Gemini CLI", command: "gemini" },
];
