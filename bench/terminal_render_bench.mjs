// How fast the page renders a shell's output: a 50 MB file cat'ed in a real terminal pane
// through the test bridge, and the longest gap between animation frames meanwhile.
// Run by hand after scripts/test has built the test bridge: node bench/terminal_render_bench.mjs
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, openApp, removeHome } from "../tests/e2e/harness.mjs";
import { eventually, seedSpace } from "../tests/e2e/tools-support.mjs";

const MEGABYTES = Number(process.env.BENCH_MB ?? 50);

const home = makeHome();
seedSpace(home, { id: "bench", name: "Bench", workdir: home });
const line = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789abcdefghijklmnopqrstuvw";
const lines = Math.ceil((MEGABYTES * 1024 * 1024) / (line.length + 12));
const body = Array.from({ length: lines }, (_, i) => `${String(i).padStart(10, "0")} ${line}`).join("\n") + "\n";
writeFileSync(join(home, "big.txt"), body);

const app = await openApp({ home });
try {
  const page = app.page;
  const rows = page.locator("[data-testid=pane-area] .xterm-rows > div");
  const screen = async () => (await rows.allTextContents()).map((row) => row.replace(/\u00a0/g, " ").trimEnd()).join("\n");
  await eventually(async () => /[$#]$/m.test(await screen()), { what: "the prompt" });
  await page.locator("[data-testid=pane-area] .xterm").click();

  await page.evaluate(() => {
    window.__frameGap = { last: performance.now(), longest: 0, running: true };
    const tick = (now) => {
      const gap = window.__frameGap;
      gap.longest = Math.max(gap.longest, now - gap.last);
      gap.last = now;
      if (gap.running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const started = Date.now();
  await page.keyboard.type("cat big.txt; echo BENCH-$((1+1))");
  await page.keyboard.press("Enter");
  await eventually(async () => /^BENCH-2$/m.test(await screen()), { what: "the end of the output", timeoutMs: 600000 });
  const seconds = (Date.now() - started) / 1000;
  const longest = await page.evaluate(() => {
    window.__frameGap.running = false;
    return window.__frameGap.longest;
  });
  const megabytes = body.length / (1024 * 1024);
  console.log(`rendered ${megabytes.toFixed(1)} MB in ${seconds.toFixed(2)} s: ${(megabytes / seconds).toFixed(1)} MB/s`);
  console.log(`longest gap between animation frames: ${longest.toFixed(0)} ms`);
} finally {
  await app.stop();
  removeHome(home);
}
