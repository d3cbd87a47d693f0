// The approval prompt's queue: every "mcp-approval-requested" joins the end; answering takes the
// first one out at once and then tells the back end, whose answer changes nothing here. A request
// whose wait ended unanswered ("mcp-approval-expired") leaves the queue, with a notice when it was
// the one on screen.
import { useCallback, useEffect, useRef, useState } from "react";
import { listen } from "@/ipc";
import { resolveMcpApproval } from "@/ipc/mcp";
import { readApprovalRequest, type ApprovalRequest } from "./approvalRequest";

/** How long the notice of an expired request stays. */
export const EXPIRED_NOTICE_MS = 6000;

export interface ApprovalQueue {
  current: ApprovalRequest | null;
  answer: (approved: boolean) => void;
  /** The request that expired on screen, while its notice shows. */
  expired: ApprovalRequest | null;
}

export function useApprovalQueue(): ApprovalQueue {
  const [queue, setQueue] = useState<ApprovalRequest[]>([]);
  const [expired, setExpired] = useState<ApprovalRequest | null>(null);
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
      const id = (payload as { id?: unknown } | null)?.id;
      if (typeof id !== "string") return;
      if (shown.current?.id === id) setExpired(shown.current);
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
  return { current, answer, expired };
}
