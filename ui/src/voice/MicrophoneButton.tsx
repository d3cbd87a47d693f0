// The toolbar's microphone: starts and stops a recording; pulses while it records.
import { AudioLines } from "lucide-react";
import { Button, mergeClassNames } from "@/kit";
import type { VoicePhase } from "./useVoiceInput";

export interface MicrophoneButtonProps {
  phase: VoicePhase;
  onStart: () => void;
  onStop: () => void;
}

export function MicrophoneButton({ phase, onStart, onStop }: MicrophoneButtonProps) {
  const recording = phase === "recording";
  const label = recording ? "Stop listening" : "Start listening";
  return (
    <Button
      variant="ghost"
      size="icon"
      className={mergeClassNames("size-7", recording && "animate-pulse bg-accent text-[#22c55e] hover:text-[#4ade80]")}
      title={label}
      aria-label={label}
      aria-pressed={recording}
      disabled={phase === "transcribing"}
      onClick={recording ? onStop : onStart}
    >
      <AudioLines aria-hidden="true" />
    </Button>
  );
}
