// The toolbar's history button and its popover: earlier transcripts, newest first; a click types
// one into the active pane.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { Clock, Trash2 } from "lucide-react";
import { writePty } from "@/ipc/terminal";
import { Button, listenDocument, listenWindow, mergeClassNames } from "@/kit";
import type { HistoryEntry } from "./history";

const WIDTH = 288;
const MARGIN = 8;
const HIGHLIGHT_MS = 1200;

/** "12s", "3m" or "2h": the whole units since `timestamp`. */
export function ageText(timestamp: number, now = Date.now()): string {
  const seconds = Math.max(0, Math.floor((now - timestamp) / 1000));
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes}m`;
  return `${Math.floor(minutes / 60)}h`;
}

export interface TranscriptHistoryMenuProps {
  history: HistoryEntry[];
  activeId: string | null;
  onClear: () => void;
}

export function TranscriptHistoryMenu({ history, activeId, onClear }: TranscriptHistoryMenuProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState({ top: 0, left: 0 });
  const [highlighted, setHighlighted] = useState<number | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const entries = history.filter((entry) => entry.text.trim() !== "");

  const measure = useCallback(() => {
    const rect = button.current?.getBoundingClientRect();
    if (!rect) return;
    const left = Math.min(Math.max(rect.right - WIDTH, MARGIN), window.innerWidth - WIDTH - MARGIN);
    setPlace({ top: rect.bottom + 4, left });
  }, []);

  useLayoutEffect(() => {
    if (open) measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open) return;
    const offResize = listenWindow("resize", measure);
    const offScroll = listenWindow("scroll", measure, { capture: true, passive: true });
    const offPointer = listenDocument("pointerdown", (event) => {
      const target = event.target as Node;
      if (!button.current?.contains(target) && !popover.current?.contains(target)) setOpen(false);
    });
    return () => {
      offResize();
      offScroll();
      offPointer();
    };
  }, [open, measure]);

  useEffect(() => {
    if (highlighted === null) return;
    const timer = setTimeout(() => setHighlighted(null), HIGHLIGHT_MS);
    return () => clearTimeout(timer);
  }, [highlighted]);

  const insert = (entry: HistoryEntry) => {
    if (!activeId) return;
    void writePty(activeId, entry.text.trim()).catch(() => {});
    setHighlighted(entry.timestamp);
  };

  return (
    <>
      <Button
        ref={button}
        variant="ghost"
        size="icon"
        className="relative size-7"
        title="STT history"
        aria-label="STT history"
        aria-expanded={open}
        onClick={() => setOpen((value) => !value)}
      >
        <Clock aria-hidden="true" />
        {entries.length > 0 && <span className="absolute right-1 top-1 size-1.5 rounded-full bg-primary" data-testid="history-dot" />}
      </Button>
      {open &&
        createPortal(
          <div
            ref={popover}
            role="dialog"
            aria-label="STT History"
            className="fixed z-[1000] rounded-md border border-border bg-popover p-2 text-popover-foreground shadow-lg"
            style={{ top: place.top, left: place.left, width: WIDTH }}
          >
            <div className="mb-1 flex items-center justify-between">
              <span className="text-xs font-semibold">STT History</span>
              {history.length > 0 && (
                <Button
                  variant="ghost"
                  size="sm"
                  className="h-6 text-xs"
                  onClick={() => {
                    onClear();
                    setOpen(false);
                  }}
                >
                  <Trash2 aria-hidden="true" />
                  Clear
                </Button>
              )}
            </div>
            {history.length === 0 ? (
              <p className="py-2 text-xs text-muted-foreground">No transcriptions yet</p>
            ) : (
              <ul className="max-h-64 overflow-y-auto">
                {entries.map((entry, index) => (
                  <li key={`${entry.timestamp}-${index}`}>
                    <button
                      type="button"
                      title="Click to insert into terminal"
                      className={mergeClassNames(
                        "w-full rounded px-2 py-1 text-left hover:bg-accent",
                        highlighted === entry.timestamp && "bg-primary/15",
                      )}
                      onClick={() => insert(entry)}
                    >
                      <span className="line-clamp-2 font-mono text-xs">{entry.text.trim()}</span>
                      <span className="text-[10px] text-muted-foreground">{ageText(entry.timestamp)} ago</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
