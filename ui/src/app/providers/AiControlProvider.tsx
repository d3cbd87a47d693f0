// The agent control server's part of the page, mounted once in the main window around the whole
// application: the approval prompt above everything while agents wait for an answer, and the
// mirror of the agents' changes into the store cache.
import type { ReactNode } from "react";
import { ApprovalPrompt } from "./ApprovalPrompt";
import { useAiControlMirror } from "./useAiControlMirror";
import { useApprovalQueue } from "./useApprovalQueue";

export function AiControlProvider({ children }: { children?: ReactNode }) {
  const { current, answer } = useApprovalQueue();
  useAiControlMirror();
  return (
    <>
      {children}
      {current && <ApprovalPrompt request={current} onAnswer={answer} />}
    </>
  );
}
