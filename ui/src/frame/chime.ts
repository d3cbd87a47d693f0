// The completion chime terminal panes play when a long agent run ends: a soft two-tone sine,
// at most once per source every five seconds.
import { SOUND_NOTIFICATIONS_KEY, initialSoundEnabled, readLocal } from "./preferences";

export const CHIME_INTERVAL_MS = 5_000;

let enabled = initialSoundEnabled(readLocal(SOUND_NOTIFICATIONS_KEY));
const lastChimeAt = new Map<string, number>();
let context: AudioContext | null = null;

/** The sound preference keeps this copy in step with its own value. */
export function setChimeEnabled(value: boolean): void {
  enabled = value;
}

function audioContext(): AudioContext | null {
  if (context && context.state !== "closed") return context;
  const Constructor = globalThis.AudioContext;
  if (!Constructor) return null;
  context = new Constructor();
  return context;
}

function tone(audio: AudioContext, at: number, frequency: number, level: number, seconds: number): void {
  const oscillator = audio.createOscillator();
  const gain = audio.createGain();
  oscillator.type = "sine";
  oscillator.frequency.value = frequency;
  gain.gain.setValueAtTime(0, at);
  gain.gain.linearRampToValueAtTime(level, at + 0.008);
  gain.gain.exponentialRampToValueAtTime(0.001, at + seconds);
  oscillator.connect(gain);
  gain.connect(audio.destination);
  oscillator.start(at);
  oscillator.stop(at + seconds);
}

function play(audio: AudioContext, volume: number): void {
  const at = audio.currentTime;
  tone(audio, at, 523, volume, 1);
  tone(audio, at, 1046, volume * 0.25, 0.5);
}

function playQuietly(audio: AudioContext, volume: number): void {
  try {
    play(audio, volume);
  } catch {
    // As above: no sound, no error.
  }
}

/** Plays the chime for the source `key` (a space and pane). Never throws. */
export function playCompletionChime(key: string, volume = 0.18): void {
  if (!enabled) return;
  const now = Date.now();
  const last = lastChimeAt.get(key);
  if (last !== undefined && now - last < CHIME_INTERVAL_MS) return;
  lastChimeAt.set(key, now);
  try {
    const audio = audioContext();
    if (!audio) return;
    if (audio.state === "suspended") {
      audio.resume().then(
        () => playQuietly(audio, volume),
        () => {},
      );
    } else {
      playQuietly(audio, volume);
    }
  } catch {
    // A page without sound output simply stays silent.
  }
}
