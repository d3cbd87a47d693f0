// The modal that asks the user to approve one agent action. Only its two buttons answer: Escape
// and clicks on the dimmed page do nothing. A request that appears, or takes an answered one's
// place, takes no answer at first, so the second click of a double click or a key still held
// never answers a request the user has not read.
import { useEffect, useRef, useState } from "react";
import { Button } from "@/kit/Button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/kit/Dialog";
import { visibleControls, type ApprovalRequest } from "./approvalRequest";

export const APPROVAL_TITLE_ID = "mcp-approval-title";

/** How long a request's buttons stay disabled after it is shown. */
export const ARMING_DELAY_MS = 500;

export function ApprovalPrompt({
  request,
  onAnswer,
  waiting = 1,
  fromSameAgent = 1,
  onRejectAllFromAgent,
}: {
  request: ApprovalRequest;
  onAnswer: (approved: boolean) => void;
  /** Requests waiting, this one included. */
  waiting?: number;
  /** Of those, the ones from this request's agent session. */
  fromSameAgent?: number;
  onRejectAllFromAgent?: () => void;
}) {
  const reject = useRef<HTMLButtonElement>(null);
  const [armedId, setArmedId] = useState<string | null>(null);
  const armed = armedId === request.id;
  useEffect(() => {
    const timer = setTimeout(() => setArmedId(request.id), ARMING_DELAY_MS);
    return () => clearTimeout(timer);
  }, [request.id]);
  // The next request takes the place of an answered one without the dialog closing: once it can
  // be answered, Reject takes the focus again, so Enter never approves.
  useEffect(() => {
    if (armed) reject.current?.focus();
  }, [armed]);
  const stay = (event: Event) => event.preventDefault();
  const answer = (approved: boolean) => {
    if (armed) onAnswer(approved);
  };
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
        <div className="flex items-baseline justify-between gap-3">
          <p className="text-[11px] font-semibold tracking-wider text-amber-500 uppercase">MCP action requires approval</p>
          {waiting > 1 && <p className="text-xs text-muted-foreground">{waiting} requests waiting</p>}
        </div>
        {request.session && (
          <p className="mt-1 text-xs text-muted-foreground [overflow-wrap:anywhere]">
            From {request.agent ? `${visibleControls(request.agent)} (${request.session})` : request.session}
          </p>
        )}
        <DialogTitle id={APPROVAL_TITLE_ID} className="mt-2 text-base font-semibold">
          {request.title}
        </DialogTitle>
        <DialogDescription className="mt-2 text-sm whitespace-pre-wrap text-muted-foreground [overflow-wrap:anywhere]">
          {visibleControls(request.detail)}
        </DialogDescription>
        <p className="mt-3 text-xs text-muted-foreground">
          Only approve this if it matches the action you asked the terminal agent to perform.
        </p>
        <div className="mt-5 flex flex-wrap justify-end gap-2">
          {fromSameAgent > 1 && onRejectAllFromAgent && (
            <Button variant="outline" size="sm" className="mr-auto" disabled={!armed} onClick={() => armed && onRejectAllFromAgent()}>
              Reject all {fromSameAgent} from this agent
            </Button>
          )}
          <Button
            ref={reject}
            data-autofocus
            variant="outline"
            size="sm"
            disabled={!armed}
            onClick={() => answer(false)}
          >
            Reject
          </Button>
          <Button
            size="sm"
            className="bg-amber-500 text-black hover:bg-amber-400"
            disabled={!armed}
            onClick={() => answer(true)}
          >
            Approve once
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
