// The agent control server's part of the page, mounted once in the main window around the whole
// application: the approval prompt above everything while agents wait for an answer, and the
// mirror of the agents' changes into the store cache.
import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { ApprovalPrompt } from "./ApprovalPrompt";
import { useAiControlMirror } from "./useAiControlMirror";
import { useApprovalQueue } from "./useApprovalQueue";

export function AiControlProvider({ children }: { children?: ReactNode }) {
  const { current, answer, waiting, fromSameAgent, rejectAllFromAgent, expired } = useApprovalQueue();
  useAiControlMirror();
  return (
    <>
      {children}
      {current && (
        <ApprovalPrompt
          request={current}
          onAnswer={answer}
          waiting={waiting}
          fromSameAgent={fromSameAgent}
          onRejectAllFromAgent={rejectAllFromAgent}
        />
      )}
      {/* Outside the page's root, which an open prompt hides from assistive technology. */}
      {expired &&
        createPortal(
          <div
            role="status"
            className="fixed bottom-4 left-1/2 z-[1000] max-w-[28rem] -translate-x-1/2 rounded-lg border border-border bg-card px-4 py-2 text-sm shadow-lg"
          >
            {expired.reason === "cancelled"
              ? `The agent cancelled its request: ${expired.request.title}`
              : `The approval request expired: ${expired.request.title}`}
          </div>,
          document.body,
        )}
    </>
  );
}
