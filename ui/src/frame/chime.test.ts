import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { playCompletionChime, setChimeEnabled } from "./chime";

interface Tone {
  frequency: number;
  start: number;
  stop: number;
  ramps: [string, number, number][];
}

// Every tone played, whichever context played it: the chime keeps its context between tests.
let played: Tone[] = [];

class FakeAudioContext {
  static made: FakeAudioContext[] = [];
  state: "running" | "suspended" | "closed" = "running";
  currentTime = 3;
  destination = {};
  tones: Tone[] = [];
  resumed = 0;

  constructor() {
    FakeAudioContext.made.push(this);
  }

  resume() {
    this.resumed++;
    this.state = "running";
    return Promise.resolve();
  }

  createOscillator() {
    const tone: Tone = { frequency: 0, start: -1, stop: -1, ramps: [] };
    const frequency = { set value(hz: number) { tone.frequency = hz; } };
    return {
      type: "",
      frequency,
      connect: (gain: { tone?: Tone }) => {
        tone.ramps = gain.tone!.ramps;
        this.tones.push(tone);
        played.push(tone);
      },
      start: (at: number) => (tone.start = at),
      stop: (at: number) => (tone.stop = at),
    };
  }

  createGain() {
    const gain = { tone: { frequency: 0, start: 0, stop: 0, ramps: [] } as Tone };
    const record = (kind: string) => (value: number, at: number) => gain.tone.ramps.push([kind, value, at]);
    return Object.assign(gain, {
      gain: {
        setValueAtTime: record("set"),
        linearRampToValueAtTime: record("linear"),
        exponentialRampToValueAtTime: record("exponential"),
      },
      connect: () => {},
    });
  }
}

const allTones = () => played;

beforeEach(() => {
  played = [];
  vi.stubGlobal("AudioContext", FakeAudioContext);
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-03-01T10:00:00Z"));
  setChimeEnabled(true);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("playCompletionChime", () => {
  it("plays two sine tones with a short attack and an exponential fade", () => {
    playCompletionChime("space:tones", 0.5);
    const [low, high] = allTones();
    expect(low).toEqual({
      frequency: 523,
      start: 3,
      stop: 4,
      ramps: [["set", 0, 3], ["linear", 0.5, 3.008], ["exponential", 0.001, 4]],
    });
    expect(high).toEqual({
      frequency: 1046,
      start: 3,
      stop: 3.5,
      ramps: [["set", 0, 3], ["linear", 0.125, 3.008], ["exponential", 0.001, 3.5]],
    });
  });

  it("sounds at most once per source every five seconds", () => {
    const steps: { name: string; advanceMs: number; key: string; sounds: boolean }[] = [
      { name: "first chime of a pane", advanceMs: 0, key: "s:pane-1", sounds: true },
      { name: "another pane at the same moment", advanceMs: 0, key: "s:pane-2", sounds: true },
      { name: "the first pane 4 s later", advanceMs: 4_000, key: "s:pane-1", sounds: false },
      { name: "the first pane just under 5 s later", advanceMs: 999, key: "s:pane-1", sounds: false },
      { name: "the first pane 5 s after its chime", advanceMs: 1, key: "s:pane-1", sounds: true },
      { name: "the same pane in another space", advanceMs: 0, key: "t:pane-1", sounds: true },
    ];
    for (const step of steps) {
      vi.advanceTimersByTime(step.advanceMs);
      const before = allTones().length;
      playCompletionChime(step.key);
      expect(allTones().length - before, step.name).toBe(step.sounds ? 2 : 0);
    }
  });

  it("stays silent while switched off, and a silenced chime does not start the five seconds", () => {
    setChimeEnabled(false);
    playCompletionChime("s:off");
    expect(allTones()).toHaveLength(0);
    setChimeEnabled(true);
    playCompletionChime("s:off");
    expect(allTones()).toHaveLength(2);
  });

  it("shares one audio context, resumes a suspended one first and replaces a closed one", async () => {
    const madeBefore = FakeAudioContext.made.length;
    playCompletionChime("s:shared-1");
    playCompletionChime("s:shared-2");
    expect(FakeAudioContext.made.length - madeBefore).toBeLessThanOrEqual(1);
    const first = FakeAudioContext.made.at(-1)!;
    expect(first.tones.slice(-4)).toEqual(allTones());

    const count = first.tones.length;
    first.state = "suspended";
    playCompletionChime("s:shared-3");
    expect(first.tones).toHaveLength(count);
    await vi.waitFor(() => expect(first.tones).toHaveLength(count + 2));
    expect(first.resumed).toBe(1);

    first.state = "closed";
    playCompletionChime("s:shared-4");
    const latest = FakeAudioContext.made.at(-1)!;
    expect(latest).not.toBe(first);
    expect(latest.tones).toHaveLength(2);
  });

  it("stays silent without throwing where the page has no audio", () => {
    vi.stubGlobal("AudioContext", undefined);
    expect(() => playCompletionChime("s:no-audio")).not.toThrow();
  });
});
