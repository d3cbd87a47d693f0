// What the idle app costs with one space open on a large folder: the back end's processor time
// (its own, and with the git runs it waited for) over windows of a minute, once the space is
// indexed, while the page's timer asks for a pass every 15 s and nothing changes. The anchor is
// the same app with its space on a folder of one file; both run side by side and every window
// measures both, so they share the machine's load. Run by hand (needs build/brambleyard with the
// test bridge): node bench/memory_idle_bench.mjs [folder, default /usr/include]
// (BENCH_ROUNDS, BENCH_WINDOW_S, BENCH_LIMIT_MS change the windows, their length and the time limit).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { makeHome, openApp, removeHome, waitFor } from "../tests/e2e/harness.mjs";
import { seedSpace } from "../tests/e2e/tools-support.mjs";

const FOLDER = process.argv[2] ?? "/usr/include";
const ROUNDS = Math.max(5, Number(process.env.BENCH_ROUNDS ?? 5));
const WINDOW_S = Number(process.env.BENCH_WINDOW_S ?? 60);
const LIMIT_MS = Number(process.env.BENCH_LIMIT_MS ?? 1800000);
const INDEX_LIMIT_MS = 900000;
// One more pass of the page's timer (15 s) after the first index, so the windows see only
// unchanged passes.
const SETTLE_MS = 20000;
const GOAL_PERCENT = 0.5;
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));

const apps = [];
const homes = [];
const stopAll = async () => {
  for (const app of apps) await app.stop().catch(() => {});
  for (const home of homes) removeHome(home);
};
const deadline = setTimeout(async () => {
  console.error(`memory_idle_bench: gave up after ${LIMIT_MS} ms (set BENCH_LIMIT_MS for more)`);
  await stopAll();
  process.exit(2);
}, LIMIT_MS);

/** utime, stime, cutime and cstime of a process, in seconds. */
function cpuTimes(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  // The name may hold spaces; the fields after it are fixed.
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  const [utime, stime, cutime, cstime] = fields.slice(11, 15).map((value) => Number(value) / TICKS);
  return { own: utime + stime, children: cutime + cstime };
}

const invoke = (page, command, args) =>
  page.evaluate(([name, values]) => window.__brambleyardTest.invoke(name, values), [command, args]);

async function startApp(name, workdir) {
  const home = makeHome();
  homes.push(home);
  seedSpace(home, { id: `space-${name}`, workdir });
  const app = await openApp({ home });
  apps.push(app);
  const status = await waitFor(async () => {
    const current = await invoke(app.page, "memory_status", { spaceId: `space-${name}`, workdir });
    return current.state === "ready" ? current : null;
  }, { timeoutMs: INDEX_LIMIT_MS, intervalMs: 500, what: `the ${name} space indexed` });
  return { name, app, status, own: [], total: [], passes: [], perPass: [] };
}

const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const load = () => loadavg().map((value) => value.toFixed(2)).join(" ");

try {
  const anchorFolder = join(makeHome(), "folder");
  homes.push(join(anchorFolder, ".."));
  mkdirSync(anchorFolder);
  writeFileSync(join(anchorFolder, "one.h"), "int one(void);\n");

  const started = Date.now();
  const project = await startApp("project", FOLDER);
  console.log(`${FOLDER}: ${project.status.indexedFiles} files indexed in ${((Date.now() - started) / 1000).toFixed(0)} s (load ${load()})`);
  const anchor = await startApp("anchor", anchorFolder);
  await new Promise((resolve) => setTimeout(resolve, SETTLE_MS));

  const runs = [project, anchor];
  for (let round = 0; round < ROUNDS; round++) {
    const before = runs.map(({ app }) => ({ cpu: cpuTimes(app.pid), calls: app.calls.length }));
    await new Promise((resolve) => setTimeout(resolve, WINDOW_S * 1000));
    runs.forEach((run, index) => {
      const after = cpuTimes(run.app.pid);
      const own = after.own - before[index].cpu.own;
      const children = after.children - before[index].cpu.children;
      run.own.push((100 * own) / WINDOW_S);
      run.total.push((100 * (own + children)) / WINDOW_S);
      const passes = run.app.calls.slice(before[index].calls).filter((call) => call.command === "memory_ensure_index").length;
      run.passes.push(passes);
      run.perPass.push((1000 * (own + children)) / Math.max(passes, 1));
    });
    console.log(`window ${round + 1}: load ${load()}`);
  }

  const format = (value) => value.toFixed(3).padStart(7);
  console.log(`${ROUNDS} windows of ${WINDOW_S} s, percent of one core (own: the back end; with git: and the git runs it waited for)`);
  console.log("app                        measure      min  median     max");
  for (const run of runs) {
    const label = run.name === "project" ? `space on ${FOLDER}` : "space on one file";
    for (const [measure, values] of [["own", run.own], ["with git", run.total]]) {
      const { min, median, max } = stats(values);
      console.log(`${label.padEnd(26)} ${measure.padEnd(9)} ${format(min)} ${format(median)} ${format(max)}`);
    }
    const { min, median, max } = stats(run.perPass);
    console.log(`${label.padEnd(26)} ms a pass ${format(min)} ${format(median)} ${format(max)}  (${stats(run.passes).median} passes a window, with git)`);
  }
  const ratio = stats(project.total).median / Math.max(stats(anchor.total).median, 1e-9);
  console.log(`ratio of medians (with git) ${ratio.toFixed(2)}; goal: ${FOLDER} at most ${GOAL_PERCENT} % of a core, median ${stats(project.total).median.toFixed(3)} %`);
  console.log(`load average ${load()}`);
} finally {
  clearTimeout(deadline);
  await stopAll();
}
