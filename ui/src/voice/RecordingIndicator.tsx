// The pill at the bottom centre of the window: recording with its level, transcribing, or the
// last banner.
import { AlertCircle, Info, Loader2, Square, X } from "lucide-react";
import { mergeClassNames } from "@/kit";
import { LevelBars } from "./LevelBars";
import type { VoiceBanner, VoicePhase } from "./useVoiceInput";

export interface RecordingIndicatorProps {
  phase: VoicePhase;
  level: number;
  banner: VoiceBanner | null;
  onStop: () => void;
  onDismiss: () => void;
}

const PILL = "flex items-center gap-2 rounded-full border border-border bg-popover px-3 py-1.5 text-xs shadow-lg";

export function RecordingIndicator({ phase, level, banner, onStop, onDismiss }: RecordingIndicatorProps) {
  const shown = phase !== "idle" || banner !== null;
  return (
    <div
      className={mergeClassNames(
        "pointer-events-none fixed bottom-6 left-1/2 z-50 -translate-x-1/2 transition-all duration-[250ms]",
        shown ? "translate-y-0 opacity-100" : "translate-y-4 opacity-0",
      )}
      aria-hidden={!shown}
      data-testid="recording-indicator"
    >
      {phase === "recording" && (
        <div className={mergeClassNames(PILL, "pointer-events-auto")} role="status">
          <span className="size-2 animate-pulse rounded-full bg-red-500" />
          <span className="font-semibold tracking-wide text-destructive">REC</span>
          <LevelBars level={level} />
          <button
            type="button"
            title="Stop recording"
            aria-label="Stop recording"
            className="flex size-6 items-center justify-center rounded-full bg-destructive text-destructive-foreground"
            onClick={onStop}
          >
            <Square className="size-2.5 fill-current" aria-hidden="true" />
          </button>
        </div>
      )}
      {phase === "transcribing" && (
        <div className={mergeClassNames(PILL, "pointer-events-auto")} role="status">
          <Loader2 className="size-3.5 animate-spin" aria-hidden="true" />
          <span>Transcribing…</span>
        </div>
      )}
      {phase === "idle" && banner && (
        <div className={mergeClassNames(PILL, "pointer-events-auto max-w-[420px]")} role={banner.kind === "error" ? "alert" : "status"}>
          {banner.kind === "error" ? (
            <AlertCircle className="size-3.5 shrink-0 text-destructive" aria-hidden="true" />
          ) : (
            <Info className="size-3.5 shrink-0" aria-hidden="true" />
          )}
          <span className={mergeClassNames("truncate", banner.kind === "error" && "text-destructive")} title={banner.text}>
            {banner.text}
          </span>
          <button type="button" title="Dismiss" aria-label="Dismiss" className="shrink-0 text-muted-foreground hover:text-foreground" onClick={onDismiss}>
            <X className="size-3.5" aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}
