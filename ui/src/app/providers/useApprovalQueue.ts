// The approval prompt's queue: every "mcp-approval-requested" joins the end; answering takes the
// first one out at once and then tells the back end, whose answer changes nothing here.
import { useCallback, useEffect, useState } from "react";
import { subscribe } from "@/ipc";
import { resolveMcpApproval } from "@/ipc/mcp";
import { readApprovalRequest, type ApprovalRequest } from "./approvalRequest";

export interface ApprovalQueue {
  current: ApprovalRequest | null;
  answer: (approved: boolean) => void;
}

export function useApprovalQueue(): ApprovalQueue {
  const [queue, setQueue] = useState<ApprovalRequest[]>([]);

  useEffect(
    () =>
      subscribe("mcp-approval-requested", (payload) => {
        const request = readApprovalRequest(payload);
        if (request) setQueue((pending) => [...pending, request]);
      }),
    [],
  );

  const current = queue[0] ?? null;
  const answer = useCallback(
    (approved: boolean) => {
      if (!current) return;
      setQueue((pending) => (pending[0]?.id === current.id ? pending.slice(1) : pending));
      resolveMcpApproval(current.id, approved).catch(() => {});
    },
    [current],
  );
  return { current, answer };
}
