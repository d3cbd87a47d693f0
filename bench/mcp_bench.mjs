// MCP endpoint benchmark, run by hand: `node bench/mcp_bench.mjs` (needs build/brambleyard with the
// test bridge and tests/mcp-peer installed). Alternates the app and an anchor each round: the
// official SDK's own server (McpServer, streamable HTTP, stateful, answering JSON) with trivial
// tools answering what workspaces_list and terminals_manage's list answer, and for the SDK client
// the same server answering as event streams (its default, and how the app answers that client).
// Prints p50/p99 with one call in flight from the SDK client (which accepts both) and from a lean
// raw-HTTP client, and
// throughput with 64 calls in flight over worker processes, with the busiest client process's
// share of a core (above 90%: the client, not the server, is the limit). Stops with a message,
// and stops the app, when a client or the whole run is stuck.
import { fork } from "node:child_process";
import { createServer, Agent, request } from "node:http";
import { cpus, loadavg } from "node:os";
import { monitorEventLoopDelay } from "node:perf_hooks";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { openAppWithMcp, peerRequire } from "../tests/e2e/mcp-support.mjs";

const ROUNDS = 5;
const CALLS = 400;
const SDK_CALLS = 150;
const WORKERS = 4;
const IN_FLIGHT = 64;
const WARMUP_MS = 1000;
const THROUGHPUT_MS = 3000;
// A client process that says nothing for this long is taken as stuck.
const WORKER_LIMIT_MS = 60000;
// A single request that takes this long is taken as stuck.
const REQUEST_LIMIT_MS = 30000;
// Every answer names the seeded space; the anchor answers the app's own text.
const EXPECTED = "space-mcp";
const CALL = { name: "workspaces_list", arguments: {} };
// A cheap tool of the app's: it reads the layout and titles from the store.
const TERMINALS = { name: "terminals_manage", arguments: { action: "list" } };

const INIT = { jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "bench", version: "1" } } };

function post(agent, url, token, session, body) {
  return new Promise((resolve, reject) => {
    // The anchor refuses a client that does not list both; with both, ours answers as a stream.
    const accept = token === "anchor" ? "application/json, text/event-stream" : "application/json";
    const headers = { "Content-Type": "application/json", Accept: accept, Authorization: `Bearer ${token}` };
    if (session) headers["Mcp-Session-Id"] = session;
    const req = request(url, { method: "POST", agent, headers }, (res) => {
      let data = "";
      res.setEncoding("utf8");
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, session: res.headers["mcp-session-id"], body: data }));
    });
    req.setTimeout(REQUEST_LIMIT_MS, () => req.destroy(new Error(`mcp_bench: no answer from ${url} within ${REQUEST_LIMIT_MS} ms`)));
    req.on("error", reject);
    req.end(JSON.stringify(body));
  });
}

async function leanSession(agent, url, token) {
  const made = await post(agent, url, token, null, INIT);
  await post(agent, url, token, made.session, { jsonrpc: "2.0", method: "notifications/initialized" });
  return made.session;
}

const call = (id) => ({ jsonrpc: "2.0", id, method: "tools/call", params: CALL });

async function leanLatency(url, token) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const session = await leanSession(agent, url, token);
  const times = [];
  for (let i = 0; i < CALLS; i++) {
    const started = process.hrtime.bigint();
    const answer = await post(agent, url, token, session, call(i + 1));
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (answer.status !== 200 || !answer.body.includes(EXPECTED)) throw new Error(`unexpected answer: ${answer.status} ${answer.body}`);
  }
  agent.destroy();
  return times;
}

async function sdkLatency(url, token, call = CALL) {
  const { Client } = peerRequire("@modelcontextprotocol/sdk/client/index.js");
  const { StreamableHTTPClientTransport } = peerRequire("@modelcontextprotocol/sdk/client/streamableHttp.js");
  const client = new Client({ name: "bench", version: "1" });
  await client.connect(new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers: { Authorization: `Bearer ${token}` } } }));
  const times = [];
  for (let i = 0; i < SDK_CALLS; i++) {
    const started = process.hrtime.bigint();
    const answer = await client.callTool(call);
    times.push(Number(process.hrtime.bigint() - started) / 1e6);
    if (answer.isError) throw new Error(`mcp_bench: ${call.name} failed: ${answer.content?.[0]?.text}`);
  }
  await client.close();
  return times;
}

// One worker process: its share of the calls in flight, kept in flight from the start; the calls
// of the first WARMUP_MS (connections, compiled code) are not counted, the next THROUGHPUT_MS are.
// All workers measure the same window: each says when it is warm, the parent says when to count.
async function worker({ url, token, inFlight }) {
  // A parent gone (stopped on its deadline) takes its workers with it.
  process.on("disconnect", () => process.exit(3));
  const agent = new Agent({ keepAlive: true, maxSockets: inFlight });
  const session = await leanSession(agent, url, token);
  let done = 0;
  let counting = false;
  let stopping = false;
  let cpu;
  // How late the client's own timers run: a client starved of a processor shows it here even
  // when its CPU share is low.
  const lateness = monitorEventLoopDelay({ resolution: 5 });
  const lanes = Array.from({ length: inFlight }, async (_, lane) => {
    for (let i = 0; !stopping; i++) {
      const answer = await post(agent, url, token, session, call(lane * 1e6 + i + 1));
      if (answer.status !== 200 || !answer.body.includes(EXPECTED)) throw new Error(`mcp_bench: unexpected answer: ${answer.status} ${answer.body}`);
      if (counting) done++;
    }
  });
  setTimeout(() => process.send({ warm: true }), WARMUP_MS);
  process.once("message", () => {
    cpu = process.cpuUsage();
    lateness.enable();
    counting = true;
    setTimeout(() => {
      counting = false;
      stopping = true;
      const used = process.cpuUsage(cpu);
      lateness.disable();
      process.send({ done, cpuShare: (used.user + used.system) / 1000 / THROUGHPUT_MS, lateMs: lateness.percentile(50) / 1e6 });
    }, THROUGHPUT_MS);
  });
  await Promise.all(lanes);
  agent.destroy();
  process.exit(0);
}

// Resolves to the next message of a worker; a worker that ends first or says nothing in time
// fails the run with a message instead of leaving it waiting.
function nextMessage(child, what) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`mcp_bench: a client process sent no ${what} within ${WORKER_LIMIT_MS} ms`)), WORKER_LIMIT_MS);
    const onExit = (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`mcp_bench: a client process ended (${code ?? signal}) before its ${what}`));
    };
    child.once("exit", onExit);
    child.once("message", (message) => {
      clearTimeout(timer);
      child.off("exit", onExit);
      resolve(message);
    });
  });
}

async function throughput(url, token) {
  const children = Array.from({ length: WORKERS }, () => {
    const child = fork(fileURLToPath(import.meta.url), ["--worker"], { stdio: ["ignore", "inherit", "inherit", "ipc"] });
    child.send({ url, token, inFlight: IN_FLIGHT / WORKERS });
    return child;
  });
  try {
    await Promise.all(children.map((child) => nextMessage(child, "warm-up")));
    const results = await Promise.all(
      children.map((child) => {
        const result = nextMessage(child, "count");
        child.send("count");
        return result;
      }),
    );
    const shares = results.map((r) => r.cpuShare);
    return {
      perSecond: (results.reduce((sum, r) => sum + r.done, 0) * 1000) / THROUGHPUT_MS,
      clientCpu: Math.max(...shares),
      clientLateMs: Math.max(...results.map((r) => r.lateMs)),
      saturated: shares.some((share) => share > 0.9),
    };
  } finally {
    for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill();
  }
}

// The text of the app's answer to `params`, for the anchor to answer alike.
async function appText(url, token, params = CALL, expected = EXPECTED) {
  const agent = new Agent({ keepAlive: true, maxSockets: 1 });
  const session = await leanSession(agent, url, token);
  const answer = await post(agent, url, token, session, { jsonrpc: "2.0", id: 1, method: "tools/call", params });
  agent.destroy();
  const text = JSON.parse(answer.body).result?.content?.[0]?.text;
  if (!text?.includes(expected)) throw new Error(`unexpected answer: ${answer.status} ${answer.body}`);
  return text;
}

async function startAnchor(text, terminalsText, { json }) {
  const { McpServer } = peerRequire("@modelcontextprotocol/sdk/server/mcp.js");
  const { StreamableHTTPServerTransport } = peerRequire("@modelcontextprotocol/sdk/server/streamableHttp.js");
  const transports = new Map();
  const server = createServer(async (req, res) => {
    let body = "";
    for await (const chunk of req) body += chunk;
    const parsed = body ? JSON.parse(body) : undefined;
    const id = req.headers["mcp-session-id"];
    let transport = id && transports.get(id);
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: randomUUID,
        enableJsonResponse: json,
        onsessioninitialized: (sid) => transports.set(sid, transport),
      });
      const mcp = new McpServer({ name: "anchor", version: "1.0.0" });
      mcp.registerTool("workspaces_list", { description: "List workspaces." }, async () => ({
        content: [{ type: "text", text }],
        isError: false,
      }));
      mcp.registerTool("terminals_manage", { description: "Terminals." }, async () => ({
        content: [{ type: "text", text: terminalsText }],
        isError: false,
      }));
      await mcp.connect(transport);
    }
    await transport.handleRequest(req, res, parsed);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const stop = () => {
    server.close();
    server.closeAllConnections();
  };
  return { url: `http://127.0.0.1:${server.address().port}/mcp`, token: "anchor", stop };
}

const percentile = (values, p) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor((values.length * p) / 100))];
const stats = (values) => ({ min: Math.min(...values), median: percentile(values, 50), max: Math.max(...values) });
const show = (label, values, unit) => {
  const s = stats(values);
  console.log(`${label.padEnd(42)} min ${s.min.toFixed(3)}  median ${s.median.toFixed(3)}  max ${s.max.toFixed(3)} ${unit}`);
  return s.median;
};

async function main() {
  let app;
  let anchor;
  let streams;
  const deadline = setTimeout(async () => {
    console.error("mcp_bench: no result within 10 minutes; stopping");
    anchor?.stop();
    streams?.stop();
    await Promise.race([app?.stop(), new Promise((resolve) => setTimeout(resolve, 10000))]);
    process.exit(2);
  }, 600000);
  try {
    app = await openAppWithMcp();
    const texts = [await appText(app.url, app.token), await appText(app.url, app.token, TERMINALS, '"terminals"')];
    anchor = await startAnchor(...texts, { json: true });
    streams = await startAnchor(...texts, { json: false });
    const before = loadavg();
    const figures = await measure(app, anchor, streams);
    console.log(`load average before ${before.map((l) => l.toFixed(2)).join(" ")}, after ${loadavg().map((l) => l.toFixed(2)).join(" ")}`);
    report(figures);
  } finally {
    clearTimeout(deadline);
    anchor?.stop();
    streams?.stop();
    await app?.stop();
  }
}

const STREAMS = "streaming anchor";

async function measure(app, anchor, streams) {
  const runs = { project: { url: app.url, token: app.token }, anchor, [STREAMS]: streams };
  const figures = {};
  for (let round = 0; round < ROUNDS; round++) {
    for (const name of ["project", "anchor", STREAMS]) {
      const { url, token } = runs[name];
      const f = (figures[name] ??= {
        leanP50: [], leanP99: [], sdkP50: [], sdkP99: [], terminalsP50: [], terminalsP99: [], perSecond: [], clientCpu: 0, clientLateMs: 0, saturated: false,
      });
      const sdk = await sdkLatency(url, token);
      const terminals = await sdkLatency(url, token, TERMINALS);
      f.sdkP50.push(percentile(sdk, 50));
      f.sdkP99.push(percentile(sdk, 99));
      f.terminalsP50.push(percentile(terminals, 50));
      f.terminalsP99.push(percentile(terminals, 99));
      // The anchor's answers as event streams matter only to the SDK client.
      if (name === STREAMS) continue;
      const lean = await leanLatency(url, token);
      const load = await throughput(url, token);
      f.leanP50.push(percentile(lean, 50));
      f.leanP99.push(percentile(lean, 99));
      f.perSecond.push(load.perSecond);
      f.clientCpu = Math.max(f.clientCpu, load.clientCpu);
      f.clientLateMs = Math.max(f.clientLateMs, load.clientLateMs);
      f.saturated ||= load.saturated;
    }
  }
  return figures;
}

function report(figures) {
  console.log(`cores: ${cpus().length}, rounds: ${ROUNDS}, ${WORKERS} client processes, ${IN_FLIGHT} calls in flight`);
  const medians = {};
  for (const name of ["project", "anchor", STREAMS]) {
    const f = figures[name];
    // The anchor's event streams were measured by the SDK client alone.
    const lean = name === STREAMS ? {} : { leanP50: show(`${name} lean p50`, f.leanP50, "ms"), leanP99: show(`${name} lean p99`, f.leanP99, "ms") };
    medians[name] = {
      ...lean,
      sdkP50: show(`${name} SDK client p50`, f.sdkP50, "ms"),
      sdkP99: show(`${name} SDK client p99`, f.sdkP99, "ms"),
      terminalsP50: show(`${name} SDK client terminals p50`, f.terminalsP50, "ms"),
      terminalsP99: show(`${name} SDK client terminals p99`, f.terminalsP99, "ms"),
    };
    if (name === STREAMS) continue;
    medians[name].perSecond = show(`${name} throughput`, f.perSecond, "calls/s");
    const busiest =
      `busiest client process used ${(f.clientCpu * 100).toFixed(0)}% of a core; ` +
      `its timers ran up to ${f.clientLateMs.toFixed(1)} ms late (p50, worst round)`;
    console.log(`${name} client saturated: ${f.saturated ? "yes (figures are the client's limit)" : "no"} (${busiest})`);
  }
  const ratio = (key) => (medians.anchor[key] / medians.project[key]).toFixed(2);
  console.log(`ratio anchor/project (latency, higher is better for the project): lean p50 ${ratio("leanP50")}, SDK p50 ${ratio("sdkP50")}`);
  console.log(`ratio project/anchor throughput: ${(medians.project.perSecond / medians.anchor.perSecond).toFixed(2)} (goal >= 5)`);
  console.log(`project lean p50 ${medians.project.leanP50.toFixed(3)} ms (goal <= 1 ms)`);
  const cheap = medians.project.terminalsP50;
  const trivial = medians[STREAMS].terminalsP50;
  console.log(
    `SDK client p50, terminals_manage list as event streams: project ${cheap.toFixed(3)} ms, anchor's trivial tool ${trivial.toFixed(3)} ms ` +
      `(ratio ${(trivial / cheap).toFixed(2)}; goal: project <= anchor, ${cheap <= trivial ? "met" : "not met"}); the anchor answering JSON ${medians.anchor.terminalsP50.toFixed(3)} ms`,
  );
}

if (process.argv.includes("--worker")) process.once("message", worker);
else await main();
