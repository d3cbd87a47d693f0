// Throughput of terminal output from the channel to the emulator's buffer: 50 MB of shell output
// (plain lines with colours and synchronized redraw frames) through the output filter into a
// headless terminal. Run by hand: npx vitest bench --run src/terminal/terminalOutput.bench.ts
import { Terminal } from "@xterm/headless";
import { bench } from "vitest";
import { createOutputFilter, FRAME_END, FRAME_START } from "./outputFilter";

const TOTAL_BYTES = 50 * 1024 * 1024;
const MESSAGE_BYTES = 65_536;

function makeMessages(): Uint8Array[] {
  const encoder = new TextEncoder();
  const line = (i: number) => `\u001b[32m${String(i).padStart(8, "0")}\u001b[0m  the quick brown fox jumps over the lazy dog ünïcødé\r\n`;
  const frame = (i: number) => `${FRAME_START}\u001b[H\u001b[2K status ${i} \u001b[7m busy \u001b[0m${FRAME_END}`;
  const all = new Uint8Array(TOTAL_BYTES);
  let used = 0;
  for (let i = 0; used < TOTAL_BYTES; i++) {
    const chunk = encoder.encode(i % 50 === 0 ? frame(i) : line(i));
    const take = Math.min(chunk.length, TOTAL_BYTES - used);
    all.set(chunk.subarray(0, take), used);
    used += take;
  }
  const messages: Uint8Array[] = [];
  for (let at = 0; at < TOTAL_BYTES; at += MESSAGE_BYTES) messages.push(all.subarray(at, at + MESSAGE_BYTES));
  return messages;
}

const messages = makeMessages();

bench(
  "50 MB through the output filter into the emulator",
  async () => {
    const term = new Terminal({ rows: 40, cols: 160, scrollback: 5000, allowProposedApi: true });
    let longestGap = 0;
    const started = performance.now();
    // Gaps are counted between parsed writes, from the first one on (feeding runs before it).
    let last: number | null = null;
    let pending = 0;
    let resolveDone: () => void = () => {};
    const done = new Promise<void>((resolve) => (resolveDone = resolve));
    let fed = false;
    const filter = createOutputFilter((text) => {
      pending++;
      term.write(text, () => {
        const now = performance.now();
        if (last !== null) longestGap = Math.max(longestGap, now - last);
        last = now;
        if (--pending === 0 && fed) resolveDone();
      });
    });
    for (const message of messages) filter.push(message);
    fed = true;
    // Frames still held in a batch are released by their timers.
    await new Promise((resolve) => setTimeout(resolve, 300));
    if (pending === 0) resolveDone();
    await done;
    const seconds = (performance.now() - started) / 1000;
    console.log(`terminal output: ${(TOTAL_BYTES / 1024 / 1024 / seconds).toFixed(1)} MB/s, longest gap between parsed writes ${longestGap.toFixed(1)} ms`);
    filter.dispose();
    term.dispose();
  },
  { iterations: 3, time: 0, warmupIterations: 0 },
);
