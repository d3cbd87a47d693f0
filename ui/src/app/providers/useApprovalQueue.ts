// The approval prompt's queue: every "mcp-approval-requested" joins the end; answering takes the
// first one out at once and then tells the back end, whose answer changes nothing here. A request
// whose wait ended unanswered ("mcp-approval-expired": timed out, or cancelled by its agent)
// leaves the queue, with a notice when it was the one on screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "@/ipc";
import { resolveMcpApproval } from "@/ipc/mcp";
import { readApprovalRequest, type ApprovalRequest } from "./approvalRequest";

/** How long the notice of an expired request stays. */
export const EXPIRED_NOTICE_MS = 6000;

export interface Expired {
  request: ApprovalRequest;
  /** The agent withdrew it, or the wait ran out. */
  reason: "cancelled" | "timeout";
}

export interface ApprovalQueue {
  current: ApprovalRequest | null;
  answer: (approved: boolean) => void;
  /** Requests waiting, the one on screen included. */
  waiting: number;
  /** Of those, the ones from the current request's agent session. */
  fromSameAgent: number;
  /** Rejects every waiting request of the current request's agent session. */
  rejectAllFromAgent: () => void;
  /** The request that expired on screen, while its notice shows. */
  expired: Expired | null;
}

export function useApprovalQueue(): ApprovalQueue {
  const [queue, setQueue] = useState<ApprovalRequest[]>([]);
  const [expired, setExpired] = useState<Expired | null>(null);
  const current = queue[0] ?? null;
  // The request on screen, for the expiry listener, which lives as long as the component.
  const shown = useRef<ApprovalRequest | null>(null);
  useEffect(() => {
    shown.current = current;
  }, [current]);

  useEffect(() => {
    const stopRequests = listen("mcp-approval-requested", (payload) => {
      const request = readApprovalRequest(payload);
      if (request) setQueue((pending) => [...pending, request]);
    });
    const stopExpiries = listen("mcp-approval-expired", (payload) => {
      const { id, reason } = (payload ?? {}) as { id?: unknown; reason?: unknown };
      if (typeof id !== "string") return;
      if (shown.current?.id === id)
        setExpired({ request: shown.current, reason: reason === "cancelled" ? "cancelled" : "timeout" });
      setQueue((pending) => pending.filter((request) => request.id !== id));
    });
    return () => {
      stopRequests();
      stopExpiries();
    };
  }, []);

  useEffect(() => {
    if (!expired) return;
    const timer = setTimeout(() => setExpired(null), EXPIRED_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [expired]);

  const answer = useCallback(
    (approved: boolean) => {
      if (!current) return;
      setQueue((pending) => (pending[0]?.id === current.id ? pending.slice(1) : pending));
      resolveMcpApproval(current.id, approved).catch(() => {});
    },
    [current],
  );
  const session = current?.session;
  const fromSameAgent = session ? queue.filter((request) => request.session === session).length : current ? 1 : 0;
  const rejectAllFromAgent = useCallback(() => {
    if (!current) return;
    const rejected = session ? queue.filter((request) => request.session === session) : [current];
    const ids = new Set(rejected.map((request) => request.id));
    setQueue((pending) => pending.filter((request) => !ids.has(request.id)));
    for (const request of rejected) resolveMcpApproval(request.id, false).catch(() => {});
  }, [current, session, queue]);
  return { current, answer, waiting: queue.length, fromSameAgent, rejectAllFromAgent, expired };
}
