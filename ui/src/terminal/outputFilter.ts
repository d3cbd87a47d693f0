// Turns a terminal's raw output messages into widget writes: synchronized-output frames are held
// until they are complete and then written in batches, so a full-screen redraw lands in one write.
// It works on the bytes and hands the widget bytes: text is only decoded where it is not already
// valid UTF-8 in normal form C, which shell output nearly always is. Escape sequences pass as they
// are; only the text between them is normalised.

export const FRAME_START = "\u001b[?2026h";
export const FRAME_END = "\u001b[?2026l";
export const FRAME_DEADLINE_MS = 250;
export const BATCH_DELAY_MS = 24;
export const BATCH_FRAME_LIMIT = 2;

export interface OutputFilter {
  push(bytes: Uint8Array): void;
  /** True while pieces of pushed messages wait here (a frame or batch not yet written): views
   * of their buffers are still in use. */
  holds(): boolean;
  dispose(): void;
}

const encoder = new TextEncoder();
const START = encoder.encode(FRAME_START);
const END = encoder.encode(FRAME_END);
const ESCAPE = 0x1b;
const EMPTY = new Uint8Array(0);

/** Whether a character is the same in every normal form and combines with nothing before it:
 * where a text holds only such characters, normalising to NFC changes nothing. The ranges are a
 * safe subset (Latin, Cyrillic, box drawing and symbols, CJK, Hangul syllables, emoji); the rest
 * takes the slow path. */
function stableCharacter(code: number): boolean {
  return (
    code < 0x300 ||
    (code >= 0x400 && code <= 0x482) ||
    (code >= 0x48a && code <= 0x52f) ||
    (code >= 0x2010 && code <= 0x2027) ||
    (code >= 0x2030 && code <= 0x205e) ||
    (code >= 0x2190 && code <= 0x2328) ||
    // U+2ADC is a composition exclusion: its normal form C is U+2ADD U+0338.
    (code >= 0x232b && code <= 0x2adb) ||
    (code >= 0x2add && code <= 0x2bff) ||
    (code >= 0x3400 && code <= 0x4dbf) ||
    (code >= 0x4e00 && code <= 0x9fff) ||
    (code >= 0xac00 && code <= 0xd7a3) ||
    code === 0xfffd ||
    (code >= 0x1f300 && code <= 0x1faff)
  );
}

/** Where an unfinished character at the end of `bytes` starts (bytes.length when there is none):
 * a lead byte followed by fewer continuation bytes than it needs, all valid so far. */
function unfinishedTail(bytes: Uint8Array): number {
  const n = bytes.length;
  for (let back = 1; back <= 3 && back <= n; back++) {
    const b = bytes[n - back];
    if (b >= 0x80 && b < 0xc0) continue;
    // 0xf5 and up lead nothing: such a byte is invalid at once, not the start of a character.
    const need = b >= 0xf5 ? 0 : b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
    if (need === 0 || need <= back) return n;
    // The second byte's range depends on the lead (no overlong forms, surrogates or beyond U+10FFFF).
    if (back >= 2) {
      const second = bytes[n - back + 1];
      if (b === 0xe0 && second < 0xa0) return n;
      if (b === 0xed && second > 0x9f) return n;
      if (b === 0xf0 && second < 0x90) return n;
      if (b === 0xf4 && second > 0x8f) return n;
    }
    return n - back;
  }
  return n;
}

/** How many bytes at the start of `bytes` are ASCII, checked four at a time where aligned. */
function asciiPrefix(bytes: Uint8Array): number {
  const n = bytes.length;
  let i = 0;
  const head = Math.min(n, (4 - (bytes.byteOffset & 3)) & 3);
  for (; i < head; i++) if (bytes[i] >= 0x80) return i;
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset + i, (n - i) >> 2);
  let w = 0;
  while (w < words.length && (words[w] & 0x80808080) === 0) w++;
  i += w * 4;
  while (i < n && bytes[i] < 0x80) i++;
  return i;
}

const NOT_NORMAL = 0;
const NORMAL = 1;
const NORMAL_WITH_C1 = 2;

/** NORMAL when `bytes` is valid UTF-8 made only of stable characters (see stableCharacter),
 * NORMAL_WITH_C1 when a C1 control is among them, else NOT_NORMAL. */
function normalForm(bytes: Uint8Array): number {
  const n = bytes.length;
  // Shell output is mostly ASCII.
  let i = asciiPrefix(bytes);
  let c1 = false;
  while (i < n) {
    const b = bytes[i];
    if (b < 0x80) {
      i++;
      continue;
    }
    let code: number;
    if (b >= 0xc2 && b < 0xe0) {
      if (i + 1 >= n) return NOT_NORMAL;
      const second = bytes[i + 1];
      if ((second & 0xc0) !== 0x80) return NOT_NORMAL;
      code = ((b & 0x1f) << 6) | (second & 0x3f);
      if (code < 0xa0) c1 = true;
      i += 2;
    } else if (b >= 0xe0 && b < 0xf0) {
      if (i + 2 >= n) return NOT_NORMAL;
      const c1 = bytes[i + 1];
      const c2 = bytes[i + 2];
      if ((c1 & 0xc0) !== 0x80 || (c2 & 0xc0) !== 0x80) return NOT_NORMAL;
      code = ((b & 0x0f) << 12) | ((c1 & 0x3f) << 6) | (c2 & 0x3f);
      if (code < 0x800 || (code >= 0xd800 && code <= 0xdfff)) return NOT_NORMAL;
      i += 3;
    } else if (b >= 0xf0 && b <= 0xf4) {
      if (i + 3 >= n) return NOT_NORMAL;
      const c1 = bytes[i + 1];
      const c2 = bytes[i + 2];
      const c3 = bytes[i + 3];
      if ((c1 & 0xc0) !== 0x80 || (c2 & 0xc0) !== 0x80 || (c3 & 0xc0) !== 0x80) return NOT_NORMAL;
      code = ((b & 0x07) << 18) | ((c1 & 0x3f) << 12) | ((c2 & 0x3f) << 6) | (c3 & 0x3f);
      if (code < 0x10000 || code > 0x10ffff) return NOT_NORMAL;
      i += 4;
    } else {
      return NOT_NORMAL;
    }
    if (!stableCharacter(code)) return NOT_NORMAL;
  }
  return c1 ? NORMAL_WITH_C1 : NORMAL;
}

// The states of the widget's escape-sequence parser (the VT500 one), as far as they tell the text
// from the sequences.
const GROUND = 0;
const ESC_STATE = 1;
const ESC_INTERMEDIATE = 2;
const CSI_ENTRY = 3;
const CSI_PARAM = 4;
const CSI_INTERMEDIATE = 5;
const CSI_IGNORE = 6;
const DCS_ENTRY = 7;
const DCS_PARAM = 8;
const DCS_INTERMEDIATE = 9;
const DCS_IGNORE = 10;
const DCS_PASSTHROUGH = 11;
const OSC_STRING = 12;
const SOS_PM_APC_STRING = 13;

/** The parser's state after the code point `code` in `state`; all code points from U+00A0 on
 * read alike. */
function nextState(state: number, code: number): number {
  // These act the same in every state.
  if (code === ESCAPE) return ESC_STATE;
  if (code === 0x18 || code === 0x1a) return GROUND;
  if (code >= 0x80 && code < 0xa0) {
    if (code === 0x90) return DCS_ENTRY;
    if (code === 0x9b) return CSI_ENTRY;
    if (code === 0x9d) return OSC_STRING;
    if (code === 0x98 || code === 0x9e || code === 0x9f) return SOS_PM_APC_STRING;
    return GROUND;
  }
  const other = code >= 0xa0;
  const control = code < 0x20 || code === 0x7f;
  switch (state) {
    case GROUND:
      return GROUND;
    case ESC_STATE:
      if (other) return GROUND;
      if (control) return ESC_STATE;
      if (code < 0x30) return ESC_INTERMEDIATE;
      if (code === 0x50) return DCS_ENTRY;
      if (code === 0x5b) return CSI_ENTRY;
      if (code === 0x5d) return OSC_STRING;
      if (code === 0x58 || code === 0x5e || code === 0x5f) return SOS_PM_APC_STRING;
      return GROUND;
    case ESC_INTERMEDIATE:
      if (other) return GROUND;
      return control || code < 0x30 ? ESC_INTERMEDIATE : GROUND;
    case CSI_ENTRY:
    case CSI_PARAM:
    case CSI_INTERMEDIATE:
    case DCS_ENTRY:
    case DCS_PARAM:
    case DCS_INTERMEDIATE: {
      // A CSI and the start of a DCS share their shape: parameters, intermediates, a final byte.
      const csi = state <= CSI_INTERMEDIATE;
      if (other) return GROUND;
      if (control) return state;
      if (code >= 0x40) return csi ? GROUND : DCS_PASSTHROUGH;
      if (code < 0x30) return csi ? CSI_INTERMEDIATE : DCS_INTERMEDIATE;
      const param = csi ? CSI_PARAM : DCS_PARAM;
      const ignore = csi ? CSI_IGNORE : DCS_IGNORE;
      if (state === CSI_ENTRY || state === DCS_ENTRY) return param;
      return state === param && code < 0x3c ? param : ignore;
    }
    case CSI_IGNORE:
      return !other && !control && code >= 0x40 ? GROUND : CSI_IGNORE;
    case OSC_STRING:
      return code === 0x07 ? GROUND : OSC_STRING;
    case SOS_PM_APC_STRING:
      return other ? GROUND : SOS_PM_APC_STRING;
    default:
      // DCS_IGNORE and DCS_PASSTHROUGH end only where every state does.
      return state;
  }
}

/** The parser's state after `bytes`, valid UTF-8 (`c1` when it holds a C1 control), entered in
 * `state`. Only what follows the last byte that sets the state whatever it was needs reading,
 * which in shell output is the end of its last escape sequence. */
function stateAfter(state: number, bytes: Uint8Array, c1: boolean): number {
  const n = bytes.length;
  const lastEscape = bytes.lastIndexOf(ESCAPE);
  // Without an escape or a C1 control nothing leaves the ground.
  if (state === GROUND && lastEscape < 0 && !c1) return GROUND;
  let from = 0;
  for (let at = n - 1; at >= Math.max(lastEscape, 0); at--) {
    const b = bytes[at];
    if (b === ESCAPE || b === 0x18 || b === 0x1a || (b === 0xc2 && at + 1 < n && bytes[at + 1] < 0xa0)) {
      from = at;
      break;
    }
  }
  for (let i = from; i < n; ) {
    const b = bytes[i];
    if (b < 0x80) {
      state = nextState(state, b);
      i++;
    } else if (b === 0xc2 && bytes[i + 1] < 0xa0) {
      state = nextState(state, bytes[i + 1]);
      i += 2;
    } else {
      state = nextState(state, 0xa0);
      i += b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : 2;
    }
  }
  return state;
}

/** Position of `marker` in `bytes` at or after `from`, or -1. */
function findMarker(bytes: Uint8Array, marker: Uint8Array, from: number): number {
  const last = bytes.length - marker.length;
  for (let at = bytes.indexOf(ESCAPE, from); at >= 0 && at <= last; at = bytes.indexOf(ESCAPE, at + 1)) {
    let k = 1;
    while (k < marker.length && bytes[at + k] === marker[k]) k++;
    if (k === marker.length) return at;
  }
  return -1;
}

/** Length of the longest suffix of `bytes` that is a proper prefix of `marker`. */
function partialMarkerLength(bytes: Uint8Array, marker: Uint8Array): number {
  for (let length = Math.min(marker.length - 1, bytes.length); length > 0; length--) {
    let k = 0;
    const at = bytes.length - length;
    while (k < length && bytes[at + k] === marker[k]) k++;
    if (k === length) return length;
  }
  return 0;
}

function concat(pieces: Uint8Array[], total: number): Uint8Array {
  if (pieces.length === 1) return pieces[0];
  const all = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

export function createOutputFilter(write: (bytes: Uint8Array) => void): OutputFilter {
  // A U+FEFF that starts a message is text like any other, not a byte order mark to drop.
  const decoder = new TextDecoder("utf-8", { ignoreBOM: true });
  // The start of a character whose last bytes are still to come.
  let unfinished = EMPTY;
  // Where the widget's parser stands at the end of the output so far.
  let sequence = GROUND;
  // Outside a frame: the tail of the last message that may be the start of a start marker.
  let carry = EMPTY;
  let carryTimer: ReturnType<typeof setTimeout> | null = null;
  // The pending frame's pieces, or null outside a frame.
  let frame: Uint8Array[] | null = null;
  let frameLength = 0;
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  let batch: Uint8Array[] = [];
  let batchLength = 0;
  let batchFrames = 0;
  let batchTimer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  const flushBatch = () => {
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = null;
    const bytes = concat(batch, batchLength);
    batch = [];
    batchLength = 0;
    batchFrames = 0;
    if (bytes.length) write(bytes);
  };

  const writePlain = (bytes: Uint8Array) => {
    if (!bytes.length) return;
    // Behind a pending batch, so output keeps its order.
    if (batchLength) {
      batch.push(bytes);
      batchLength += bytes.length;
    } else {
      write(bytes);
    }
  };

  const addFrame = (bytes: Uint8Array) => {
    batch.push(bytes);
    batchLength += bytes.length;
    batchFrames += 1;
    if (batchFrames >= BATCH_FRAME_LIMIT) {
      flushBatch();
      return;
    }
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = setTimeout(flushBatch, BATCH_DELAY_MS);
  };

  const takeFrame = (): Uint8Array => {
    const bytes = concat(frame ?? [], frameLength);
    frame = null;
    frameLength = 0;
    return bytes;
  };

  const releaseFrame = () => {
    frameTimer = null;
    if (frame === null) return;
    writePlain(takeFrame());
  };

  const releaseCarry = () => {
    carryTimer = null;
    const bytes = carry;
    carry = EMPTY;
    writePlain(bytes);
  };

  /** Where the end marker ends in `bytes` when it began in the frame so far, else -1. */
  const endAcrossBoundary = (bytes: Uint8Array): number => {
    const tail = frame![frame!.length - 1];
    for (let before = Math.min(END.length - 1, frameLength - 1); before > 0; before--) {
      if (before > tail.length) continue;
      let k = 0;
      while (k < before && tail[tail.length - before + k] === END[k]) k++;
      if (k < before) continue;
      const after = END.length - before;
      if (bytes.length < after) continue;
      let m = 0;
      while (m < after && bytes[m] === END[before + m]) m++;
      if (m === after) return after;
    }
    return -1;
  };

  const process = (input: Uint8Array) => {
    let bytes = input;
    while (bytes.length) {
      if (frame !== null) {
        let cut = endAcrossBoundary(bytes);
        if (cut < 0) {
          const end = findMarker(bytes, END, 0);
          cut = end < 0 ? -1 : end + END.length;
        }
        if (cut < 0) {
          // The deadline runs from the frame's start and is not moved by further output.
          frame.push(bytes);
          frameLength += bytes.length;
          return;
        }
        frame.push(bytes.subarray(0, cut));
        frameLength += cut;
        bytes = bytes.subarray(cut);
        if (frameTimer !== null) clearTimeout(frameTimer);
        frameTimer = null;
        addFrame(takeFrame());
        continue;
      }
      const start = findMarker(bytes, START, 0);
      if (start < 0) {
        const partial = partialMarkerLength(bytes, START);
        writePlain(bytes.subarray(0, bytes.length - partial));
        if (partial > 0) {
          carry = bytes.slice(bytes.length - partial);
          // A lone escape at the end of the output must not wait for output that may never come.
          carryTimer = setTimeout(releaseCarry, BATCH_DELAY_MS);
        }
        return;
      }
      writePlain(bytes.subarray(0, start));
      frame = [START];
      frameLength = START.length;
      frameTimer = setTimeout(releaseFrame, FRAME_DEADLINE_MS);
      bytes = bytes.subarray(start + START.length);
    }
  };

  /** The message's complete characters in normal form C; an unfinished last one waits. */
  const normalised = (message: Uint8Array): Uint8Array => {
    let bytes = message;
    if (unfinished.length) {
      bytes = concat([unfinished, message], unfinished.length + message.length);
      unfinished = EMPTY;
    }
    const whole = unfinishedTail(bytes);
    if (whole < bytes.length) {
      unfinished = bytes.slice(whole);
      bytes = bytes.subarray(0, whole);
    }
    const form = normalForm(bytes);
    if (form !== NOT_NORMAL) {
      sequence = stateAfter(sequence, bytes, form === NORMAL_WITH_C1);
      return bytes;
    }
    // Invalid bytes become replacement characters, so the text is re-encoded even when normal,
    // and the widget reads the sequences as they are read here.
    const text = decoder.decode(bytes);
    let out = "";
    let start = 0;
    let inText = true;
    for (let i = 0; i < text.length; ) {
      const code = text.codePointAt(i)!;
      const before = sequence;
      sequence = nextState(sequence, code);
      const isText = before === GROUND && sequence === GROUND;
      if (isText !== inText) {
        out += inText ? text.slice(start, i).normalize("NFC") : text.slice(start, i);
        start = i;
        inText = isText;
      }
      i += code > 0xffff ? 2 : 1;
    }
    out += inText ? text.slice(start).normalize("NFC") : text.slice(start);
    return encoder.encode(out);
  };

  return {
    push(message) {
      if (disposed) return;
      let bytes = normalised(message);
      if (carry.length) {
        if (carryTimer !== null) clearTimeout(carryTimer);
        carryTimer = null;
        bytes = concat([carry, bytes], carry.length + bytes.length);
        carry = EMPTY;
      }
      process(bytes);
    },
    holds() {
      return frame !== null || batchLength > 0;
    },
    dispose() {
      disposed = true;
      for (const timer of [carryTimer, frameTimer, batchTimer]) if (timer !== null) clearTimeout(timer);
      carryTimer = frameTimer = batchTimer = null;
    },
  };
}
