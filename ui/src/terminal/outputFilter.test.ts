import { createOutputFilter, FRAME_END as E, FRAME_START as S } from "./outputFilter";

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (written: Uint8Array) => new TextDecoder().decode(written);
/** `data` at byte `offset` of a larger buffer, as the bridge's frames are (after their header). */
const atOffset = (offset: number, data: Uint8Array) => {
  const buffer = new Uint8Array(offset + data.length);
  buffer.set(data, offset);
  return buffer.subarray(offset);
};

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

type Step = string | number | Uint8Array;

// Each case feeds messages (strings or raw bytes) and waits (numbers of ms); `writes` is every
// widget write, and `at` the fake time of each.
const cases: { name: string; steps: Step[]; writes: string[]; at?: number[] }[] = [
  { name: "plain output is written at once", steps: ["hello", "world"], writes: ["hello", "world"], at: [0, 0] },
  { name: "a finished frame waits for the batch delay", steps: [`${S}a${E}`, 30], writes: [`${S}a${E}`], at: [24] },
  { name: "two finished frames in one message make one write", steps: [`${S}a${E}${S}b${E}`], writes: [`${S}a${E}${S}b${E}`], at: [0] },
  { name: "plain text behind a pending batch follows it", steps: [`${S}a${E}`, "tail", 30], writes: [`${S}a${E}tail`] },
  { name: "text before a frame is written first", steps: [`pre${S}a${E}`, 30], writes: ["pre", `${S}a${E}`] },
  { name: "an unfinished frame is released after 250 ms", steps: [`${S}half`, 300], writes: [`${S}half`], at: [250] },
  {
    name: "the frame deadline is not moved by more output",
    steps: [`${S}a`, 100, "b", 100, "c", 60],
    writes: [`${S}abc`],
    at: [250],
  },
  { name: "an end marker split across two messages", steps: [`${S}a\u001b[?20`, `26lrest`, 30], writes: [`${S}a${E}rest`], at: [24] },
  { name: "a start marker split across two messages", steps: [`x\u001b[?2`, `026hy${E}`, 30], writes: ["x", `${S}y${E}`] },
  { name: "a trailing escape alone is not held forever", steps: ["prompt \u001b", 30], writes: ["prompt ", "\u001b"], at: [0, 24] },
  { name: "a character split across two messages", steps: [bytes("é").slice(0, 1), bytes("é").slice(1)], writes: ["é"] },
  { name: "decomposed text is normalised", steps: ["e\u0301"], writes: ["é"] },
  { name: "a lone invalid byte becomes a replacement character", steps: [new Uint8Array([0x61, 0xff, 0x62])], writes: ["a\ufffdb"] },
  { name: "a character cut before a byte that cannot continue it", steps: [new Uint8Array([0x61, 0xe2, 0x9c]), "b"], writes: ["a", "\ufffdb"] },
  { name: "a four-byte character fed byte by byte", steps: [...bytes("😀")].map((b) => new Uint8Array([b])), writes: ["😀"] },
  { name: "box drawing and CJK pass as they are", steps: ["│ 漢字 ✓"], writes: ["│ 漢字 ✓"] },
  { name: "decomposed text after a long ASCII run at an odd offset", steps: [atOffset(3, bytes(`${"a".repeat(21)}e\u0301`))], writes: [`${"a".repeat(21)}é`] },
  { name: "an invalid last byte after a long ASCII run is shown at once", steps: [atOffset(6, new Uint8Array([...bytes("b".repeat(13)), 0xff]))], writes: [`${"b".repeat(13)}\ufffd`] },
  { name: "a frame's end marker split inside a multi-byte frame", steps: [`${S}é\u001b[?`, `2026l`, 30], writes: [`${S}é${E}`], at: [24] },
];

test.each(cases)("$name", ({ steps, writes, at }) => {
  const seen: string[] = [];
  const times: number[] = [];
  const start = Date.now();
  const filter = createOutputFilter((written) => {
    seen.push(text(written));
    times.push(Date.now() - start);
  });
  for (const step of steps) {
    if (typeof step === "number") {
      vi.advanceTimersByTime(step);
      continue;
    }
    const message = typeof step === "string" ? bytes(step) : step;
    filter.push(message);
    // A message the filter does not hold is reused for the next one: nothing of it may be
    // written later.
    if (!filter.holds()) message.fill(0x7e);
  }
  expect(seen).toEqual(writes);
  if (at) expect(times).toEqual(at);
  filter.dispose();
});

test("nothing is written after dispose", () => {
  const seen: string[] = [];
  const filter = createOutputFilter((written) => seen.push(text(written)));
  filter.push(bytes(`${S}a${E}`));
  filter.dispose();
  filter.push(bytes("late"));
  vi.advanceTimersByTime(1000);
  expect(seen).toEqual([]);
});
