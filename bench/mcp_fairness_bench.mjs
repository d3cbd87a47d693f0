// MCP fairness benchmark, run by hand: `node bench/mcp_fairness_bench.mjs` (needs build/brambleyard
// with the test bridge and tests/mcp-peer installed). One agent's tools/call (terminals_manage list
// on a kept-alive connection) and the page's write_pty are timed while a greedy load runs, each
// against the same with no load, alternated, 5 rounds:
//   gated    one session keeps 1,000 approval-gated send_input calls outstanding;
//   stalled  100 clients ask for a 6 MB git diff and never read it;
//   cheap    64 sessions call workspaces_list as fast as they can.
// Prints min/median/max of p50 and p99 over the rounds, the ratio of medians to idle, the back
// end's peak RSS in each phase, and whether the goals hold (p99 <= 50 ms and <= 3x idle,
// write_pty p99 <= 10 ms, RSS <= 256 MiB). The load runs in child processes, so the timing
// client's event loop only times; with MCP_BENCH_LOAD_CPUS they run on those processors, e.g.
// `MCP_BENCH_LOAD_CPUS=4-7 taskset -c 0-3 node bench/mcp_fairness_bench.mjs`. Stops with a
// message, and stops the app, when stuck.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { Agent, request } from "node:http";
import { connect } from "node:net";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { openAppWithMcp } from "../tests/e2e/mcp-support.mjs";
import { seedSpace, gitEnvironment, git } from "../tests/e2e/tools-support.mjs";

const ROUNDS = 5;
const CALLS = 500;
const WRITES = 1000;
const SETTLE_MS = 2000;
const REQUEST_LIMIT_MS = 30000;
// A phase that takes longer than this is stuck.
const PHASE_LIMIT_MS = 180000;
const RSS_LIMIT_MIB = 256;
const CHEAP_WORKERS = 4;
// The load's own processors (a taskset list), so that the clients' work does not take the app's;
// run the bench itself under taskset on the others.
const LOAD_CPUS = process.env.MCP_BENCH_LOAD_CPUS;

const INIT = (name) => ({
  jsonrpc: "2.0",
  id: 0,
  method: "initialize",
  params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name, version: "1" } },
});

function post(agent, url, token, session, body) {
  return new Promise((resolve, reject) => {
    const headers = { "Content-Type": "application/json", Accept: "application/json", Authorization: `Bearer ${token}` };
    if (session) headers["Mcp-Session-Id"] = session;
    const req = request(url, { method: "POST", agent, headers }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, session: res.headers["mcp-session-id"], body: data }));
    });
    req.setTimeout(REQUEST_LIMIT_MS, () => req.destroy(new Error(`no answer within ${REQUEST_LIMIT_MS} ms`)));
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });
}

async function newSession(agent, url, token, name) {
  const made = await post(agent, url, token, null, INIT(name));
  if (made.status !== 200) throw new Error(`initialize answered ${made.status}: ${made.body}`);
  await post(agent, url, token, made.session, { jsonrpc: "2.0", method: "notifications/initialized" });
  return made.session;
}

const call = (id, name, args) => ({ jsonrpc: "2.0", id, method: "tools/call", params: { name, arguments: args } });

// ---- the load, in a child process ----

async function runLoad({ kind, url, token, terminal, sessions: count }) {
  let stopping = false;
  process.on("message", (message) => {
    if (message === "stop") stopping = true;
  });
  const ready = () => process.send("ready");
  let id = 1;
  if (kind === "gated") {
    const agent = new Agent({ keepAlive: true, maxSockets: 200 });
    const session = await newSession(agent, url, token, "greedy");
    const loop = async () => {
      while (!stopping)
        await post(agent, url, token, session, call(id++, "terminals_manage", { action: "send_input", terminal_id: terminal, input: "echo hi", submit: true })).catch(() => {});
    };
    const loops = Array.from({ length: 1000 }, loop);
    ready();
    await Promise.all(loops);
  } else if (kind === "stalled") {
    const agent = new Agent({ keepAlive: true, maxSockets: 4 });
    const port = Number(new URL(url).port);
    const sessions = [];
    for (let i = 0; i < 100; i++) sessions.push(await newSession(agent, url, token, `reader-${i}`));
    const open = new Set();
    const client = (session) => {
      if (stopping) return;
      const body = JSON.stringify(call(id++, "git_manage", { action: "diff", path: "big.txt" }));
      const socket = connect(port, "127.0.0.1");
      open.add(socket);
      socket.pause(); // never reads
      socket.on("error", () => {});
      socket.on("close", () => open.delete(socket));
      socket.write(
        `POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${token}\r\nMcp-Session-Id: ${session}\r\n` +
          `Content-Type: application/json\r\nAccept: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      );
    };
    sessions.forEach(client);
    ready();
    while (!stopping) await new Promise((r) => setTimeout(r, 100));
    for (const socket of open) socket.destroy();
  } else if (kind === "cheap") {
    const agent = new Agent({ keepAlive: true, maxSockets: count });
    const sessions = [];
    for (let i = 0; i < count; i++) sessions.push(await newSession(agent, url, token, `cheap-${i}`));
    const loop = async (session) => {
      while (!stopping) await post(agent, url, token, session, call(id++, "workspaces_list", {})).catch(() => {});
    };
    const loops = sessions.map(loop);
    ready();
    await Promise.all(loops);
  }
  process.exit(0);
}

// ---- the timing side ----

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`mcp_fairness_bench: ${what} took over ${ms} ms`)), ms))),
  ]);
}

function startLoad(kind, options) {
  const workers = kind === "cheap" ? CHEAP_WORKERS : 1;
  const children = [];
  const readies = [];
  for (let i = 0; i < workers; i++) {
    const sessions = kind === "cheap" ? 64 / CHEAP_WORKERS : undefined;
    const args = [fileURLToPath(import.meta.url), "load", JSON.stringify({ kind, ...options, sessions })];
    const stdio = ["inherit", "inherit", "inherit", "ipc"];
    const child = LOAD_CPUS
      ? spawn("taskset", ["-c", LOAD_CPUS, process.execPath, ...args], { stdio })
      : spawn(process.execPath, args, { stdio });
    children.push(child);
    readies.push(
      new Promise((resolve, reject) => {
        child.on("message", (m) => m === "ready" && resolve());
        child.on("exit", (code) => reject(new Error(`the ${kind} load ended early (${code})`)));
      }),
    );
  }
  return {
    ready: Promise.all(readies),
    async stop() {
      await Promise.all(
        children.map(
          (child) =>
            new Promise((resolve) => {
              if (child.exitCode !== null) return resolve();
              const timer = setTimeout(() => child.kill("SIGKILL"), 5000);
              child.on("exit", () => {
                clearTimeout(timer);
                resolve();
              });
              child.send("stop");
            }),
        ),
      );
    },
  };
}

function rssMiB(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    return Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]) / 1024;
  } catch {
    return 0;
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((sorted.length * p) / 100))];

async function timeAgent(agent, url, token, session) {
  const times = [];
  for (let i = 0; i < CALLS; i++) {
    const started = performance.now();
    const answer = await post(agent, url, token, session, call(1000 + i, "terminals_manage", { action: "list" }));
    times.push(performance.now() - started);
    if (answer.status !== 200 || !answer.body.includes("terminals"))
      throw new Error(`mcp_fairness_bench: the timed agent got ${answer.status}: ${answer.body.slice(0, 200)}`);
  }
  return times.sort((a, b) => a - b);
}

async function timeWrites(page) {
  const times = await page.evaluate(async (count) => {
    let session;
    window.__brambleyardTerminals.forEach((s) => (session ??= s));
    const out = [];
    for (let i = 0; i < count; i++) {
      const started = performance.now();
      await window.__brambleyardTest.invoke("write_pty", { id: session.paneId, data: i % 20 === 19 ? "\u0015" : "a" });
      out.push(performance.now() - started);
    }
    await window.__brambleyardTest.invoke("write_pty", { id: session.paneId, data: "\u0015" });
    return out;
  }, WRITES);
  return times.sort((a, b) => a - b);
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted.at(-1) };
}

const fmt = (s) => `${s.min.toFixed(2)} / ${s.median.toFixed(2)} / ${s.max.toFixed(2)}`;

async function main() {
  const seed = (home) => {
    const work = join(home, "project");
    mkdirSync(work);
    const env = gitEnvironment(home);
    writeFileSync(env.GIT_CONFIG_GLOBAL, "");
    git(work, env, "init", "-q", "-b", "main");
    const line = (i, tag) => `${tag} line ${String(i).padStart(6, "0")} ${"x".repeat(36)}\n`;
    const lines = 60000;
    writeFileSync(join(work, "big.txt"), Array.from({ length: lines }, (_, i) => line(i, "old")).join(""));
    git(work, env, "add", "big.txt");
    git(work, env, "commit", "-q", "-m", "big");
    writeFileSync(join(work, "big.txt"), Array.from({ length: lines }, (_, i) => line(i, "new")).join(""));
    seedSpace(home, { id: "space-mcp", name: "Agents", workdir: work });
  };
  const mcp = await openAppWithMcp({ seed, env: (home) => gitEnvironment(home) });
  const stopAll = async () => {
    await mcp.stop().catch(() => {});
  };
  const overall = setTimeout(() => {
    console.error("mcp_fairness_bench: the whole run is stuck; stopping");
    process.exit(2);
  }, PHASE_LIMIT_MS * 4 * ROUNDS * 2);
  try {
    const pid = mcp.app.pid;
    const agent = new Agent({ keepAlive: true, maxSockets: 1 });
    const session = await newSession(agent, mcp.url, mcp.token, "timed");
    const listed = JSON.parse(JSON.parse((await post(agent, mcp.url, mcp.token, session, call(1, "terminals_manage", { action: "list" }))).body).result.content[0].text);
    const terminal = (listed.terminals ?? listed)[0]?.id ?? (listed.terminals ?? listed)[0]?.terminal_id;
    if (!terminal) throw new Error(`mcp_fairness_bench: no terminal in ${JSON.stringify(listed)}`);
    const diff = await post(agent, mcp.url, mcp.token, session, call(2, "git_manage", { action: "diff", path: "big.txt" }));
    console.log(`terminal ${terminal}; the diff answer is ${(diff.body.length / 1e6).toFixed(1)} MB; idle RSS ${rssMiB(pid).toFixed(0)} MiB`);

    const kinds = ["gated", "stalled", "cheap"];
    const results = Object.fromEntries(
      ["idle", ...kinds].map((k) => [k, { p50: [], p99: [], write99: [], rss: [] }]),
    );
    const measure = async (name) => {
      let peak = 0;
      const sampler = setInterval(() => (peak = Math.max(peak, rssMiB(pid))), 50);
      const times = await withTimeout(timeAgent(agent, mcp.url, mcp.token, session), PHASE_LIMIT_MS, `${name}: the timed agent`);
      const writes = await withTimeout(timeWrites(mcp.app.page), PHASE_LIMIT_MS, `${name}: the page's writes`);
      clearInterval(sampler);
      peak = Math.max(peak, rssMiB(pid));
      const r = results[name];
      r.p50.push(percentile(times, 50));
      r.p99.push(percentile(times, 99));
      r.write99.push(percentile(writes, 99));
      r.rss.push(peak);
      console.log(
        `  ${name.padEnd(8)} agent p50 ${percentile(times, 50).toFixed(2)} ms p99 ${percentile(times, 99).toFixed(2)} ms; ` +
          `write_pty p50 ${percentile(writes, 50).toFixed(2)} p99 ${percentile(writes, 99).toFixed(2)} ms; peak RSS ${peak.toFixed(0)} MiB`,
      );
    };
    for (let round = 1; round <= ROUNDS; round++) {
      console.log(`round ${round}`);
      for (const kind of kinds) {
        await measure("idle");
        const load = startLoad(kind, { url: mcp.url, token: mcp.token, terminal });
        try {
          await withTimeout(load.ready, PHASE_LIMIT_MS, `${kind}: the load to start`);
          let peak = 0;
          const sampler = setInterval(() => (peak = Math.max(peak, rssMiB(pid))), 50);
          // The stalled clients' answers are made as the timing starts.
          if (kind !== "stalled") await new Promise((r) => setTimeout(r, SETTLE_MS));
          clearInterval(sampler);
          await measure(kind);
          results[kind].rss[results[kind].rss.length - 1] = Math.max(results[kind].rss.at(-1), peak);
        } finally {
          await load.stop();
        }
        // The gated calls' prompts stay until they time out; the page goes on beside them.
      }
    }
    console.log("\nms, min / median / max over the rounds (ratio: median under load / median idle)");
    const idle = { p50: summary(results.idle.p50), p99: summary(results.idle.p99), w: summary(results.idle.write99) };
    console.log(`idle     agent p50 ${fmt(idle.p50)}  p99 ${fmt(idle.p99)}  write_pty p99 ${fmt(idle.w)}  RSS max ${summary(results.idle.rss).max.toFixed(0)} MiB`);
    let met = true;
    for (const kind of kinds) {
      const r = results[kind];
      const p50 = summary(r.p50);
      const p99 = summary(r.p99);
      const w = summary(r.write99);
      const rss = summary(r.rss).max;
      const ratio = p99.median / idle.p99.median;
      console.log(
        `${kind.padEnd(8)} agent p50 ${fmt(p50)} (x${(p50.median / idle.p50.median).toFixed(2)})  p99 ${fmt(p99)} (x${ratio.toFixed(2)})  ` +
          `write_pty p99 ${fmt(w)} (x${(w.median / idle.w.median).toFixed(2)})  RSS max ${rss.toFixed(0)} MiB`,
      );
      const goals = [
        [p99.max <= 50, `agent p99 ${p99.max.toFixed(2)} ms > 50 ms`],
        [ratio <= 3, `agent p99 x${ratio.toFixed(2)} idle > 3x`],
        [w.max <= 10, `write_pty p99 ${w.max.toFixed(2)} ms > 10 ms`],
        [rss <= RSS_LIMIT_MIB, `RSS ${rss.toFixed(0)} MiB > ${RSS_LIMIT_MIB} MiB`],
      ];
      for (const [ok, what] of goals)
        if (!ok) {
          met = false;
          console.log(`  goal missed: ${what}`);
        }
    }
    console.log(met ? "\nevery goal met" : "\nsome goals missed");
  } finally {
    clearTimeout(overall);
    await stopAll();
  }
}

if (process.argv[2] === "load") {
  await runLoad(JSON.parse(process.argv[3]));
} else {
  await main();
}
