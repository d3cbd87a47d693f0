// The approval prompt's pure helpers: reading an "mcp-approval-requested" payload and showing
// its detail so that nothing the agent sent stays invisible.

export interface ApprovalRequest {
  id: string;
  title: string;
  detail: string;
}

/** The payload as a request, or null when any of its three texts is missing. */
export function readApprovalRequest(payload: unknown): ApprovalRequest | null {
  if (!payload || typeof payload !== "object") return null;
  const { id, title, detail } = payload as Record<string, unknown>;
  if (typeof id !== "string" || typeof title !== "string" || typeof detail !== "string") return null;
  return { id, title, detail };
}

const NAMED: Record<string, string> = { "\r": "\\r", "\n": "\\n", "\t": "\\t" };

/** Control characters (C0, DEL and C1) written as escapes, so a command hiding a carriage return
 * or an escape sequence shows what will really be sent. Spaces are kept as they are. */
export function visibleControls(text: string): string {
  // eslint-disable-next-line no-control-regex
  return text.replace(/[\u0000-\u001f\u007f-\u009f]/g, (character) => {
    const named = NAMED[character];
    if (named) return named;
    const code = character.charCodeAt(0);
    return code < 0x80 ? `\\x${code.toString(16).padStart(2, "0")}` : `\\u${code.toString(16).padStart(4, "0")}`;
  });
}
