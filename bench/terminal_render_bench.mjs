// How fast the page renders a shell's output, against the terminal widget's own speed: each round
// cats a 50 MB file in a real terminal pane through the test bridge (the project), then feeds the
// same bytes straight to the same widget in 64 KiB writes (the anchor): same chromium, renderer
// and size, after one uncounted round of both, with the side that goes first alternating. Prints
// min/median/max of both, the ratio of medians and the longest frame gaps.
// Chromium is driven over its DevTools pipe without an automation library (see devtools.mjs).
// Run by hand after scripts/build with the test bridge: node bench/terminal_render_bench.mjs
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, removeHome, startBackend } from "../tests/e2e/harness.mjs";
import { seedSpace } from "../tests/e2e/tools-support.mjs";
import { writePlainFile } from "../tests/e2e/terminal-output.mjs";
import { openChromiumPage, waitInPage, withTimeout } from "./devtools.mjs";

const MEGABYTES = Number(process.env.BENCH_MB ?? 50);
const ROUNDS = Math.max(5, Number(process.env.BENCH_ROUNDS ?? 5));
const ROUND_LIMIT_MS = 300000;

const home = makeHome();
seedSpace(home, { id: "bench", name: "Bench", workdir: home });
const file = join(home, "big.txt");
writePlainFile(file, MEGABYTES);

const backend = await startBackend({ home });
let page = null;
const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
try {
  page = await openChromiumPage(backend.url);
  await waitInPage(
    page,
    () => {
      let session;
      window.__brambleyardTerminals?.forEach((s) => (session ??= s));
      const buffer = session?.term.buffer.active;
      return buffer && /[$#] ?$/.test(buffer.getLine(buffer.cursorY + buffer.baseY)?.translateToString(true) ?? "");
    },
    { what: "the prompt in the pane" },
  );
  // The anchor's bytes, as the terminal hands them on (line feeds become CR LF).
  const bytes = readFileSync(file).toString("latin1").replaceAll("\n", "\r\n");
  await page.evaluate(() => (window.__anchor = []));
  for (let at = 0; at < bytes.length; at += 4 << 20)
    await page.evaluate((piece) => window.__anchor.push(Uint8Array.from(piece, (c) => c.charCodeAt(0))), bytes.slice(at, at + (4 << 20)));
  await page.evaluate(() => {
    let session;
    window.__brambleyardTerminals.forEach((s) => (session ??= s));
    window.__benchTerm = session.term;
    window.__benchType = (text) => window.__brambleyardTest.invoke("write_pty", { id: session.paneId, data: text });
  });
  await page.evaluate(`() => { ${readFileSync(new URL("./render_page.js", import.meta.url), "utf8")} }`);

  const project = [];
  const anchor = [];
  const gaps = [];
  const anchorGaps = [];
  const withLimit = (promise, what) => withTimeout(promise, ROUND_LIMIT_MS, what);
  const cat = (round) =>
    withLimit(
      page.evaluate(async ([marker, round]) => {
        const until = window.__benchUntil(marker);
        await window.__benchType(`cat big.txt; echo BENCH-$((${round}+0))\r`);
        return until;
      }, [`BENCH-${round}`, round]),
      `round ${round}: the cat in the pane`,
    );
  const feed = (round) => withLimit(page.evaluate((marker) => window.__benchFeed(marker), `FED-${round}`), `round ${round}: the direct feed`);
  const seconds = (run) => `${(run.ms / 1000).toFixed(2)} s (longest frame gap ${run.longestFrameGap.toFixed(0)} ms)`;
  // The first output through a fresh page runs the widget's code cold (up to a few 100 ms
  // tasks), whichever side comes first: one round of both warms it and is not counted.
  const warm = [await cat(-1), await feed(-1)];
  console.log(`warm-up, not counted: pane ${seconds(warm[0])}, direct feed ${seconds(warm[1])}`);
  // Which side goes first alternates, so neither always follows the other's leftovers.
  for (let round = 0; round < ROUNDS; round++) {
    let pane, fed;
    if (round % 2 === 0) {
      pane = await cat(round);
      fed = await feed(round);
    } else {
      fed = await feed(round);
      pane = await cat(round);
    }
    project.push(pane.ms);
    gaps.push(pane.longestFrameGap);
    anchor.push(fed.ms);
    anchorGaps.push(fed.longestFrameGap);
    console.log(`round ${round}${round % 2 ? " (feed first)" : ""}: pane ${seconds(pane)}, direct feed ${seconds(fed)}`);
  }
  const megabytes = bytes.length / (1024 * 1024);
  const p = stats(project);
  const a = stats(anchor);
  const rate = (ms) => (megabytes / (ms / 1000)).toFixed(1);
  console.log(`pane (cat through the bridge): MiB/s min ${rate(p.max)} median ${rate(p.median)} max ${rate(p.min)}`);
  console.log(`direct feed of the same bytes: MiB/s min ${rate(a.max)} median ${rate(a.median)} max ${rate(a.min)}`);
  console.log(`pane speed / direct feed speed (medians): ${((a.median / p.median) * 100).toFixed(0)} % (goal: at least 90 %)`);
  const gap = stats(gaps);
  const anchorGap = stats(anchorGaps);
  console.log(`longest frame gap per round in the pane: min ${gap.min.toFixed(0)} median ${gap.median.toFixed(0)} max ${gap.max.toFixed(0)} ms (goal: at most 250 ms)`);
  console.log(`the same in the direct feed: min ${anchorGap.min.toFixed(0)} median ${anchorGap.median.toFixed(0)} max ${anchorGap.max.toFixed(0)} ms`);
} catch (error) {
  console.error(`terminal_render_bench: stopped: ${error.message}`);
  process.exitCode = 1;
} finally {
  await page?.close();
  await backend.stop();
  removeHome(home);
}
