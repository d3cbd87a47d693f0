// Turns a terminal's raw output messages into widget writes: synchronized-output frames are held
// until they are complete and then written in batches, so a full-screen redraw lands in one write.

export const FRAME_START = "\u001b[?2026h";
export const FRAME_END = "\u001b[?2026l";
export const FRAME_DEADLINE_MS = 250;
export const BATCH_DELAY_MS = 24;
export const BATCH_FRAME_LIMIT = 2;

export interface OutputFilter {
  push(bytes: Uint8Array): void;
  dispose(): void;
}

/** Length of the longest suffix of `text` that is a proper prefix of `marker`. */
function partialMarkerLength(text: string, marker: string): number {
  for (let length = Math.min(marker.length - 1, text.length); length > 0; length--) {
    if (text.endsWith(marker.slice(0, length))) return length;
  }
  return 0;
}

export function createOutputFilter(write: (text: string) => void): OutputFilter {
  const decoder = new TextDecoder("utf-8");
  // Outside a frame: the tail of the last message that may be the start of a start marker.
  let carry = "";
  let carryTimer: ReturnType<typeof setTimeout> | null = null;
  let frame: string | null = null;
  // Where the search for the end marker resumes in `frame`.
  let frameSearchFrom = 0;
  let frameTimer: ReturnType<typeof setTimeout> | null = null;
  let batch = "";
  let batchFrames = 0;
  let batchTimer: ReturnType<typeof setTimeout> | null = null;
  let disposed = false;

  const flushBatch = () => {
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = null;
    const text = batch;
    batch = "";
    batchFrames = 0;
    if (text) write(text);
  };

  const writePlain = (text: string) => {
    if (!text) return;
    // Behind a pending batch, so output keeps its order.
    if (batch) batch += text;
    else write(text);
  };

  const addFrame = (text: string) => {
    batch += text;
    batchFrames += 1;
    if (batchFrames >= BATCH_FRAME_LIMIT) {
      flushBatch();
      return;
    }
    if (batchTimer !== null) clearTimeout(batchTimer);
    batchTimer = setTimeout(flushBatch, BATCH_DELAY_MS);
  };

  const releaseFrame = () => {
    frameTimer = null;
    if (frame === null) return;
    const text = frame;
    frame = null;
    writePlain(text);
  };

  const releaseCarry = () => {
    carryTimer = null;
    const text = carry;
    carry = "";
    writePlain(text);
  };

  const process = (input: string) => {
    let text = input;
    while (text) {
      if (frame !== null) {
        frame += text;
        text = "";
        const end = frame.indexOf(FRAME_END, frameSearchFrom);
        if (end < 0) {
          // The deadline runs from the frame's start and is not moved by further output.
          frameSearchFrom = Math.max(0, frame.length - FRAME_END.length + 1);
          return;
        }
        const cut = end + FRAME_END.length;
        text = frame.slice(cut);
        const finished = frame.slice(0, cut);
        frame = null;
        if (frameTimer !== null) clearTimeout(frameTimer);
        frameTimer = null;
        addFrame(finished);
        continue;
      }
      const start = text.indexOf(FRAME_START);
      if (start < 0) {
        const partial = partialMarkerLength(text, FRAME_START);
        writePlain(text.slice(0, text.length - partial));
        if (partial > 0) {
          carry = text.slice(text.length - partial);
          // A lone escape at the end of the output must not wait for output that may never come.
          carryTimer = setTimeout(releaseCarry, BATCH_DELAY_MS);
        }
        return;
      }
      writePlain(text.slice(0, start));
      frame = FRAME_START;
      frameSearchFrom = FRAME_START.length;
      frameTimer = setTimeout(releaseFrame, FRAME_DEADLINE_MS);
      text = text.slice(start + FRAME_START.length);
    }
  };

  return {
    push(bytes) {
      if (disposed) return;
      let text = decoder.decode(bytes, { stream: true }).normalize("NFC");
      if (carry) {
        if (carryTimer !== null) clearTimeout(carryTimer);
        carryTimer = null;
        text = carry + text;
        carry = "";
      }
      process(text);
    },
    dispose() {
      disposed = true;
      for (const timer of [carryTimer, frameTimer, batchTimer]) if (timer !== null) clearTimeout(timer);
      carryTimer = frameTimer = batchTimer = null;
    },
  };
}
