// How fast the Memory tool repaints its map: the time from a "memory-updated" event to the
// repainted map (50 nodes, 200 edges), and the time of one zoom step, in headless chromium,
// beside a bare page that draws the same SVG elements by hand. The two pages alternate within
// each round. Run by hand after `npm ci` in ui/: node bench/memory_map_bench.mjs
// (BENCH_ROUNDS, BENCH_STEPS and BENCH_LIMIT_MS change the rounds, steps and time limit).
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, extname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ROUNDS = Math.max(5, Number(process.env.BENCH_ROUNDS ?? 7));
const STEPS = Number(process.env.BENCH_STEPS ?? 30);
const LIMIT_MS = Number(process.env.BENCH_LIMIT_MS ?? 300000);
const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const ui = join(root, "ui");
const require = createRequire(join(ui, "package.json"));

const deadline = setTimeout(() => {
  console.error(`memory_map_bench: gave up after ${LIMIT_MS} ms (set BENCH_LIMIT_MS for more)`);
  process.exit(2);
}, LIMIT_MS);

const { build } = await import(require.resolve("vite"));
const { default: react } = await import(require.resolve("@vitejs/plugin-react"));
const { default: tailwindcss } = await import(require.resolve("@tailwindcss/vite"));
const { chromium } = require("playwright-core");

// The pages are bundled as the app's page is (a production build), then served from a folder.
const modules = (name) => join(ui, "node_modules", name);
const outDir = mkdtempSync(join(tmpdir(), "memory-map-bench-"));
await build({
  configFile: false,
  root: join(root, "bench/memory_map"),
  base: "./",
  logLevel: "warn",
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: [
      { find: "@", replacement: join(ui, "src") },
      { find: /^react-dom\/(.*)$/, replacement: `${modules("react-dom")}/$1` },
      { find: /^react\/(.*)$/, replacement: `${modules("react")}/$1` },
    ],
  },
  build: { outDir, emptyOutDir: true, target: "es2022" },
});
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((request, response) => {
  const path = join(outDir, new URL(request.url, "http://x").pathname);
  if (!path.startsWith(outDir) || !existsSync(path)) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { "content-type": TYPES[extname(path)] ?? "application/octet-stream" });
  response.end(readFileSync(path));
});
await new Promise((ready) => server.listen(0, "127.0.0.1", ready));
const origin = `http://127.0.0.1:${server.address().port}`;

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run"],
});

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const median = (values) => stats(values).median;

try {
  const pages = {};
  for (const name of ["view", "bare"]) {
    const page = await browser.newPage({ viewport: { width: 480, height: 800 } });
    page.on("pageerror", (error) => console.error(`${name} page: ${error}`));
    await page.goto(`${origin}/index.html?page=${name}`);
    await page.waitForFunction(() => window.__bench !== undefined, null, { timeout: 60000 });
    await page.evaluate(() => window.__bench.ready());
    pages[name] = page;
  }
  const measure = (page, what) =>
    page.evaluate(
      async ({ what, steps }) => {
        const times = [];
        for (let step = 0; step < steps; step++) {
          times.push(what === "update" ? await window.__bench.update() : await window.__bench.zoom(step % 2 === 0));
        }
        times.sort((a, b) => a - b);
        return times[Math.floor(times.length / 2)];
      },
      { what, steps: STEPS },
    );

  const results = { update: { view: [], bare: [] }, zoom: { view: [], bare: [] } };
  for (let round = 0; round < ROUNDS; round++) {
    // Alternate which page goes first, so neither always runs on a warmer machine.
    const order = round % 2 === 0 ? ["view", "bare"] : ["bare", "view"];
    for (const what of ["update", "zoom"]) {
      for (const name of order) results[what][name].push(await measure(pages[name], what));
    }
  }

  const format = (value) => value.toFixed(2).padStart(7);
  console.log(`${ROUNDS} rounds, ${STEPS} steps each (per round the median step), milliseconds`);
  console.log("measure                      page        min  median     max");
  for (const [what, label] of [["update", "memory-updated to repaint"], ["zoom", "zoom step to repaint"]]) {
    for (const name of ["view", "bare"]) {
      const { min, median: mid, max } = stats(results[what][name]);
      console.log(`${label.padEnd(28)} ${(name === "view" ? "Memory tool" : "bare SVG").padEnd(11)} ${format(min)} ${format(mid)} ${format(max)}`);
    }
    const ratio = median(results[what].view) / median(results[what].bare);
    console.log(`${label.padEnd(28)} ratio of medians ${ratio.toFixed(2)} (goal at most 2.00)`);
  }
} finally {
  await browser.close();
  server.close();
  rmSync(outDir, { recursive: true, force: true });
  clearTimeout(deadline);
}
