import { Terminal } from "@xterm/headless";
import { createOutputFilter, FRAME_END as E, FRAME_START as S } from "./outputFilter";

const bytes = (text: string) => new TextEncoder().encode(text);
const text = (written: Uint8Array) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(written);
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
  // Escape sequences pass as they are: only the text between them is normalised.
  { name: "a colour before a combining mark keeps its final byte", steps: ["\u001b[31m\u0301x"], writes: ["\u001b[31m\u0301x"] },
  { name: "text on both sides of a sequence is normalised apart", steps: ["e\u0301\u001b[1me\u0301"], writes: ["é\u001b[1mé"] },
  { name: "an erase after decomposed text", steps: ["e\u0301\u001b[K\u0301"], writes: ["é\u001b[K\u0301"] },
  { name: "a cursor move cut between two messages", steps: ["\u001b[2", "A\u0301"], writes: ["\u001b[2", "A\u0301"] },
  { name: "an escape's final letter", steps: ["\u001bA\u030a"], writes: ["\u001bA\u030a"] },
  { name: "the 8-bit CSI", steps: ["\u009b1m\u0301"], writes: ["\u009b1m\u0301"] },
  { name: "a title is not normalised, the text after it is", steps: ["\u001b]0;e\u0301\u0007e\u0301"], writes: ["\u001b]0;e\u0301\u0007é"] },
  {
    name: "a title spread over messages, the first of them plain",
    steps: ["\u001b]0;title", " more e\u0301", "\u001b\\e\u0301"],
    writes: ["\u001b]0;title", " more e\u0301", "\u001b\\é"],
  },
  { name: "a device control string passes as it is", steps: ["\u001bP1$re\u0301\u001b\\e\u0301"], writes: ["\u001bP1$re\u0301\u001b\\é"] },
  { name: "a cancelled sequence gives way to text", steps: ["\u001b[3\u0018e\u0301"], writes: ["\u001b[3\u0018é"] },
  { name: "a U+FEFF that starts a message is kept", steps: ["\ufeffe\u0301"], writes: ["\ufeffé"] },
  // One rule on both paths: characters whose normal form differs take it.
  { name: "U+2ADC alone takes its normal form", steps: ["\u2adc"], writes: ["\u2add\u0338"] },
  { name: "U+2ADC beside decomposed text takes the same", steps: ["\u2adc e\u0301"], writes: ["\u2add\u0338 é"] },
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

test("every character alone or decomposed comes out in normal form C", () => {
  // The fast path claims some characters need nothing: each of them, and each decomposition that
  // is made of them, is held against the reference.
  const written: string[] = [];
  const filter = createOutputFilter((bytes) => written.push(text(bytes)));
  const wrong: string[] = [];
  for (let code = 0; code < 0x1fb00; code++) {
    if (code === 0x1b || (code >= 0x80 && code < 0xa0) || (code >= 0xd800 && code < 0xe000)) continue;
    const alone = String.fromCodePoint(code);
    for (const message of new Set([alone, alone.normalize("NFD")])) {
      written.length = 0;
      filter.push(bytes(message));
      if (written.join("") !== message.normalize("NFC")) wrong.push(code.toString(16));
    }
  }
  expect(wrong).toEqual([]);
  filter.dispose();
});

test("the widget shows from the filter's writes what it shows from the raw output", async () => {
  // xterm.js is the reference: the same screen, cell by cell, with the text compared in normal
  // form C and every colour and style the same.
  vi.useRealTimers();
  const messages = [
    "\u001b[31m\u0301x\u001b[0m plain",
    "e\u0301\u001b[1me\u0301\u001b[22m\r\n",
    "ab\u001b[2",
    "D\u0301\u001b[Kz\r\n\u001bA\u030aq",
    "\u009b4m\u0301u\u009b24m",
    "\u001b]0;e\u0301\u0007e\u0301 \u2adc\r\n",
  ];
  const screen = async (writes: string[]) => {
    const term = new Terminal({ rows: 4, cols: 20, allowProposedApi: true });
    for (const data of writes) await new Promise<void>((resolve) => term.write(data, resolve));
    const cells: string[] = [];
    const buffer = term.buffer.active;
    for (let y = 0; y < term.rows; y++) {
      const line = buffer.getLine(y)!;
      for (let x = 0; x < term.cols; x++) {
        const cell = line.getCell(x)!;
        cells.push(`${cell.getChars().normalize("NFC")}|${cell.getFgColor()}|${cell.isBold()}|${cell.isUnderline()}`);
      }
    }
    cells.push(`cursor ${buffer.cursorX},${buffer.cursorY}`);
    term.dispose();
    return cells;
  };
  const filtered: string[] = [];
  const filter = createOutputFilter((written) => filtered.push(text(written)));
  for (const message of messages) filter.push(bytes(message));
  filter.dispose();
  expect(await screen(filtered)).toEqual(await screen(messages));
});
