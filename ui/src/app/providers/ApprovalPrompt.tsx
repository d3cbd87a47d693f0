// The card that asks the user to approve one agent action. Only its buttons answer: Escape and
// clicks elsewhere do nothing. It never takes the keyboard on its own: typing meant for a
// terminal goes on reaching it, and the card gets the keys only when the user moves there (a
// click, or the shortcut it names), and gives them back once answered. A request takes no answer
// for its first half second on screen, counted from its first painted frame, so a click or a key
// meant for what was there before never answers a request the user has not read.
import { useEffect, useRef, useState, type FocusEvent as ReactFocusEvent, type KeyboardEvent as ReactKeyboardEvent } from "react";
import { createPortal } from "react-dom";
import { Button } from "@/kit/Button";
import { OverlayMark } from "@/kit/overlayStack";
import { visibleControls, type ApprovalRequest } from "./approvalRequest";

export const APPROVAL_TITLE_ID = "mcp-approval-title";

/** How long a request's buttons stay disabled once it is painted. */
export const ARMING_DELAY_MS = 500;

/** The shortcut that moves the keyboard to the prompt, as the prompt names it. */
export const ANSWER_SHORTCUT = "Ctrl+Shift+A";

function isAnswerShortcut(event: KeyboardEvent): boolean {
  return event.ctrlKey && event.shiftKey && !event.altKey && !event.metaKey && event.key.toLowerCase() === "a";
}

/** Calls `then` once the frame that shows what was just rendered has been painted. */
function afterFirstPaint(then: () => void): () => void {
  let second = 0;
  // The first callback runs before that frame's paint, the second one after it.
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(then);
  });
  return () => {
    cancelAnimationFrame(first);
    cancelAnimationFrame(second);
  };
}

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
  const card = useRef<HTMLDivElement>(null);
  const reject = useRef<HTMLButtonElement>(null);
  // Where the keyboard was before it moved to the card, to give it back after the answer, and
  // whether the user is in the card now (a button that turns disabled drops the focus, but the
  // user has not left).
  const returnTo = useRef<HTMLElement | null>(null);
  const engaged = useRef(false);
  const [armedId, setArmedId] = useState<string | null>(null);
  const armed = armedId === request.id;

  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const cancel = afterFirstPaint(() => {
      timer = setTimeout(() => setArmedId(request.id), ARMING_DELAY_MS);
    });
    return () => {
      cancel();
      clearTimeout(timer);
    };
  }, [request.id]);

  const holdsFocus = () => !!card.current && card.current.contains(document.activeElement);
  const inCard = () => engaged.current || holdsFocus();

  // Once it can be answered, Reject takes the keys again when the user is in the card, so the
  // request that takes an answered one's place never approves on Enter.
  useEffect(() => {
    if (armed && inCard()) reject.current?.focus();
  }, [armed]);

  // The named shortcut moves the keyboard here from wherever it is.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isAnswerShortcut(event) || holdsFocus()) return;
      event.preventDefault();
      event.stopPropagation();
      returnTo.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      engaged.current = true;
      (armed ? reject.current : card.current)?.focus();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [armed]);

  // The keyboard goes back where it was once the card that held it goes.
  useEffect(
    () => () => {
      const back = returnTo.current;
      if (back?.isConnected && (!document.activeElement || document.activeElement === document.body)) back.focus();
    },
    [],
  );

  const noteArrival = (event: ReactFocusEvent) => {
    const from = event.relatedTarget;
    if (from instanceof HTMLElement && !card.current?.contains(from)) returnTo.current = from;
    engaged.current = true;
  };
  const noteLeaving = (event: ReactFocusEvent) => {
    const to = event.relatedTarget;
    if (to instanceof HTMLElement && !card.current?.contains(to)) engaged.current = false;
  };

  // The next request keeps the keys in the card; the last one's end gives them back.
  const giveBack = (last: boolean) => {
    if (!last || !inCard()) return;
    engaged.current = false;
    returnTo.current?.focus();
  };
  const answer = (approved: boolean) => {
    if (!armed) return;
    onAnswer(approved);
    giveBack(waiting <= 1);
  };
  const rejectAll = () => {
    if (!armed || !onRejectAllFromAgent) return;
    onRejectAllFromAgent();
    giveBack(waiting <= fromSameAgent);
  };
  const stayInCard = (event: ReactKeyboardEvent) => {
    // Keys typed in the card are its own: none reaches the page's shortcuts or a terminal.
    event.stopPropagation();
  };

  const detail = visibleControls(request.detail);
  const characters = [...request.detail].length;
  return createPortal(
    <>
      <div aria-hidden="true" className="pointer-events-none fixed inset-0 z-[1000] bg-black/40" />
      <div
        ref={card}
        role="dialog"
        aria-modal="false"
        aria-labelledby={APPROVAL_TITLE_ID}
        tabIndex={-1}
        onFocus={noteArrival}
        onBlur={noteLeaving}
        onKeyDown={stayInCard}
        className={
          "fixed top-1/2 left-1/2 z-[1000] flex max-h-[calc(100vh-32px)] w-[calc(100%-32px)] max-w-[32rem] " +
          "-translate-x-1/2 -translate-y-1/2 flex-col rounded-xl border border-border bg-card p-5 shadow-lg outline-none"
        }
      >
        <OverlayMark />
        <div className="flex shrink-0 items-baseline justify-between gap-3">
          <p className="text-[11px] font-semibold tracking-wider text-amber-500 uppercase">MCP action requires approval</p>
          {waiting > 1 && <p className="text-xs text-muted-foreground">{waiting} requests waiting</p>}
        </div>
        {request.session && (
          <p className="mt-1 shrink-0 text-xs text-muted-foreground [overflow-wrap:anywhere]">
            From {request.agent ? `${visibleControls(request.agent)} (${request.session})` : request.session}
          </p>
        )}
        <h2 id={APPROVAL_TITLE_ID} className="mt-2 shrink-0 text-base font-semibold">
          {request.title}
        </h2>
        {/* Bounded and scrolling, so however long the detail, the buttons stay on screen. */}
        <div className="mt-2 min-h-0 flex-1 overflow-auto" data-testid="approval-detail">
          {request.notes && request.notes.length > 0 && (
            <ul className="mb-2 list-disc space-y-0.5 pl-4 text-sm">
              {request.notes.map((note, index) => (
                <li key={index} className="[overflow-wrap:anywhere]">
                  {visibleControls(note)}
                </li>
              ))}
            </ul>
          )}
          <p className="text-sm whitespace-pre-wrap text-muted-foreground [overflow-wrap:anywhere]">{detail}</p>
        </div>
        <p className="mt-1 shrink-0 text-xs text-muted-foreground">
          {characters.toLocaleString("en-US")} {characters === 1 ? "character" : "characters"}
        </p>
        <p className="mt-2 shrink-0 text-xs text-muted-foreground">
          Only approve this if it matches the action you asked the terminal agent to perform.
        </p>
        <p className="mt-1 shrink-0 text-xs text-muted-foreground">
          Your typing stays with the terminal; click here or press {ANSWER_SHORTCUT} to answer with the keyboard.
        </p>
        <div className="mt-4 flex shrink-0 flex-wrap justify-end gap-2">
          {fromSameAgent > 1 && onRejectAllFromAgent && (
            <Button variant="outline" size="sm" className="mr-auto" disabled={!armed} onClick={rejectAll}>
              Reject all {fromSameAgent} from this agent
            </Button>
          )}
          <Button ref={reject} variant="outline" size="sm" disabled={!armed} onClick={() => answer(false)}>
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
      </div>
    </>,
    document.body,
  );
}
