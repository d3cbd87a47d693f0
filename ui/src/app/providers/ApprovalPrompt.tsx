// The modal that asks the user to approve one agent action. Only its two buttons answer: Escape
// and clicks on the dimmed page do nothing.
import { useEffect, useRef } from "react";
import { Button } from "@/kit/Button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/kit/Dialog";
import { visibleControls, type ApprovalRequest } from "./approvalRequest";

export const APPROVAL_TITLE_ID = "mcp-approval-title";

export function ApprovalPrompt({
  request,
  onAnswer,
}: {
  request: ApprovalRequest;
  onAnswer: (approved: boolean) => void;
}) {
  const reject = useRef<HTMLButtonElement>(null);
  // The next request takes the place of an answered one without the dialog closing: Reject takes
  // the focus again, so Enter never approves.
  useEffect(() => reject.current?.focus(), [request.id]);
  const stay = (event: Event) => event.preventDefault();
  return (
    <Dialog open>
      <DialogContent
        closeButton={false}
        overlayClassName="z-[1000] bg-black/65"
        className="z-[1000] w-[calc(100%-32px)] max-w-[28rem] rounded-xl border border-border bg-card p-5 shadow-lg"
        aria-modal="true"
        aria-labelledby={APPROVAL_TITLE_ID}
        onEscapeKeyDown={stay}
        onPointerDownOutside={stay}
        onInteractOutside={stay}
      >
        <p className="text-[11px] font-semibold tracking-wider text-amber-500 uppercase">MCP action requires approval</p>
        <DialogTitle id={APPROVAL_TITLE_ID} className="mt-2 text-base font-semibold">
          {request.title}
        </DialogTitle>
        <DialogDescription className="mt-2 text-sm whitespace-pre-wrap text-muted-foreground [overflow-wrap:anywhere]">
          {visibleControls(request.detail)}
        </DialogDescription>
        <p className="mt-3 text-xs text-muted-foreground">
          Only approve this if it matches the action you asked the terminal agent to perform.
        </p>
        <div className="mt-5 flex justify-end gap-2">
          <Button ref={reject} data-autofocus variant="outline" size="sm" onClick={() => onAnswer(false)}>
            Reject
          </Button>
          <Button size="sm" className="bg-amber-500 text-black hover:bg-amber-400" onClick={() => onAnswer(true)}>
            Approve once
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
