// The approval prompt's pure helpers: reading an "mcp-approval-requested" payload and showing
// its detail so that nothing the agent sent stays invisible.

export interface ApprovalRequest {
  id: string;
  title: string;
  detail: string;
  /** The asking agent's session ("agent-3") and the name its client gave, when it has them. */
  session?: string;
  agent?: string;
  /** Lines under the detail: what the keys of a terminal input do, whether Enter follows. */
  notes?: string[];
}

/** The payload as a request, or null when any of its three texts is missing. */
export function readApprovalRequest(payload: unknown): ApprovalRequest | null {
  if (!payload || typeof payload !== "object") return null;
  const { id, title, detail, session, agent, notes } = payload as Record<string, unknown>;
  if (typeof id !== "string" || typeof title !== "string" || typeof detail !== "string") return null;
  const request: ApprovalRequest = { id, title, detail };
  if (typeof session === "string" && session) request.session = session;
  if (typeof agent === "string" && agent) request.agent = agent;
  if (Array.isArray(notes) && notes.every((note) => typeof note === "string") && notes.length > 0) request.notes = notes;
  return request;
}

const NAMED: Record<string, string> = { "\r": "\\r", "\n": "\\n", "\t": "\\t" };

// Controls (C0, DEL, C1), format characters (bidi embeddings, overrides, isolates and marks,
// zero-width characters, tags) and the line and paragraph separators.
const HIDDEN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

/** Characters that act instead of showing written as escapes, so a command hiding a carriage
 * return, an escape sequence or text reordered by bidi controls shows what will really be sent.
 * Spaces are kept as they are. */
export function visibleControls(text: string): string {
  return text.replace(HIDDEN, (character) => {
    const named = NAMED[character];
    if (named) return named;
    const code = character.codePointAt(0) ?? 0;
    if (code < 0x80) return `\\x${code.toString(16).padStart(2, "0")}`;
    if (code <= 0xffff) return `\\u${code.toString(16).padStart(4, "0")}`;
    return `\\u{${code.toString(16)}}`;
  });
}
