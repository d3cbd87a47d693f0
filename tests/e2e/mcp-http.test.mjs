// The MCP endpoint over raw HTTP, in the real app: every refusal with its status, body and type,
// sessions, both answer forms and the event stream.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { connect } from "node:net";
import { INIT, openAppWithMcp } from "./mcp-support.mjs";

let mcp;
let port;

before(async () => {
  mcp = await openAppWithMcp();
  port = Number(new URL(mcp.url).port);
});

after(async () => {
  await mcp?.stop();
});

/** Sends `text` on a new connection; resolves with the status, headers, body and whether the
 * server closed the connection after its answer. */
function raw(text, { waitForClose = true } = {}) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let data = "";
    let settled = false;
    const finish = (closed) => {
      if (settled) return;
      const end = data.indexOf("\r\n\r\n");
      if (end < 0) {
        if (closed) reject(new Error(`the connection closed without an answer: ${JSON.stringify(data)}`));
        return;
      }
      const [statusLine, ...lines] = data.slice(0, end).split("\r\n");
      const headers = Object.fromEntries(
        lines.map((line) => [line.slice(0, line.indexOf(":")).toLowerCase(), line.slice(line.indexOf(":") + 1).trim()]),
      );
      const length = Number(headers["content-length"] ?? 0);
      const body = data.slice(end + 4);
      if (!closed && (waitForClose || body.length < length)) return;
      settled = true;
      socket.destroy();
      resolve({ status: Number(statusLine.split(" ")[1]), headers, body: body.slice(0, length), closed });
    };
    socket.setEncoding("latin1");
    socket.on("data", (chunk) => {
      data += chunk;
      finish(false);
    });
    socket.on("end", () => finish(true));
    socket.on("close", () => finish(true));
    // A reset after a refusal that left part of the request unread still delivered the answer.
    socket.on("error", () => finish(true));
    socket.write(text, "latin1");
  });
}

function request({ method = "POST", path = "/mcp", headers = {}, body = "", close = true }) {
  const all = {
    Host: `127.0.0.1:${port}`,
    Authorization: `Bearer ${mcp.token}`,
    "Content-Type": "application/json",
    Accept: "application/json, text/event-stream",
    "Content-Length": String(Buffer.byteLength(body, "latin1")),
    ...(close ? { Connection: "close" } : {}),
    ...headers,
  };
  const head = Object.entries(all)
    .filter(([, value]) => value !== undefined)
    .map(([name, value]) => `${name}: ${value}\r\n`)
    .join("");
  return `${method} ${path} HTTP/1.1\r\n${head}\r\n${body}`;
}

async function post(body, headers = {}) {
  return fetch(mcp.url, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${mcp.token}`,
      "Content-Type": "application/json",
      Accept: "application/json",
      ...headers,
    },
    body: typeof body === "string" ? body : JSON.stringify(body),
  });
}

async function newSession() {
  const response = await post(INIT);
  assert.equal(response.status, 200);
  await response.text();
  return response.headers.get("mcp-session-id");
}

const rpcError = (id, code, message) => JSON.stringify({ jsonrpc: "2.0", id, error: { code, message } });
const PING = JSON.stringify({ jsonrpc: "2.0", id: 2, method: "ping" });

test("every refusal answers its status with its exact body and type", async () => {
  const session = await newSession();
  const json = "application/json";
  const text = "text/plain; charset=utf-8";
  const cases = [
    { name: "no token", headers: { Authorization: undefined }, status: 401, type: text, body: "Missing or invalid bearer token" },
    { name: "lower-case scheme", headers: { Authorization: `bearer ${mcp.token}` }, status: 401, type: text, body: "Missing or invalid bearer token" },
    { name: "token one short", headers: { Authorization: `Bearer ${mcp.token.slice(1)}` }, status: 401, type: text, body: "Missing or invalid bearer token" },
    { name: "non-ASCII byte", headers: { Authorization: `Bearer ${mcp.token.slice(1)}\u00c3` }, status: 401, type: text, body: "Missing or invalid bearer token" },
    { name: "no token on another path", path: "/other", headers: { Authorization: undefined }, status: 401, type: text, body: "Missing or invalid bearer token" },
    { name: "foreign host", headers: { Host: `evil.example:${port}` }, status: 403, type: text, body: "Forbidden: the Host or Origin is not this server" },
    { name: "host without the port", headers: { Host: "localhost" }, status: 403, type: text, body: "Forbidden: the Host or Origin is not this server" },
    { name: "foreign origin", headers: { Origin: "http://evil.example" }, status: 403, type: text, body: "Forbidden: the Host or Origin is not this server" },
    { name: "other path", path: "/other", status: 404, type: text, body: "Not Found" },
    { name: "PUT", method: "PUT", status: 405, type: text, body: "Method Not Allowed" },
    { name: "declared body too large", headers: { "Content-Length": String(4 * 1024 * 1024 + 1) }, status: 413, type: text, body: "Payload Too Large: the body is limited to 4 MiB" },
    { name: "header too large", headers: { "X-Padding": "x".repeat(17 * 1024) }, status: 431, type: text, body: "Request Header Fields Too Large: the header is limited to 16 KiB" },
    { name: "content type", headers: { "Content-Type": "text/plain" }, body_: PING, status: 415, type: json, body: rpcError(null, -32000, "Unsupported Media Type: Content-Type must be application/json") },
    { name: "bad JSON", body_: "{", status: 400, type: json, body: rpcError(null, -32700, "Parse error") },
    { name: "foreign origin before the token", headers: { Origin: "http://evil.example", Authorization: undefined }, status: 403, type: text, body: "Forbidden: the Host or Origin is not this server" },
    { name: "batch", headers: { "Mcp-Session-Id": session }, body_: `[${PING}]`, status: 400, type: json, body: rpcError(null, -32600, "Invalid Request: batches are not supported") },
    { name: "not JSON-RPC", body_: '{"hello":1}', status: 400, type: json, body: rpcError(null, -32600, "Invalid Request: jsonrpc must be \"2.0\"") },
    { name: "no session", body_: PING, status: 400, type: json, body: rpcError(null, -32000, "Bad Request: Mcp-Session-Id header is required") },
    { name: "unknown session", headers: { "Mcp-Session-Id": "0".repeat(32) }, body_: PING, status: 404, type: json, body: rpcError(null, -32001, "Session not found") },
    { name: "initialize with a session", headers: { "Mcp-Session-Id": session }, body_: JSON.stringify(INIT), status: 400, type: json, body: rpcError(1, -32600, "Invalid Request: initialize starts a session and names none") },
    { name: "unknown version", headers: { "Mcp-Session-Id": session, "MCP-Protocol-Version": "2099-01-01" }, body_: PING, status: 400, type: json, body: rpcError(null, -32000, "Bad Request: Unsupported protocol version: 2099-01-01") },
    { name: "accepts neither", headers: { "Mcp-Session-Id": session, Accept: "text/html" }, body_: PING, status: 406, type: json, body: rpcError(2, -32000, "Not Acceptable: Client must accept application/json or text/event-stream") },
    { name: "notification", headers: { "Mcp-Session-Id": session }, body_: '{"jsonrpc":"2.0","method":"notifications/initialized"}', status: 202, type: undefined, body: "" },
  ];
  for (const c of cases) {
    const answer = await raw(request({ method: c.method, path: c.path, headers: c.headers, body: c.body_ ?? "" }));
    assert.equal(answer.status, c.status, c.name);
    assert.equal(answer.headers["content-type"], c.type, c.name);
    assert.equal(answer.body, c.body, c.name);
  }
});

test("refused tokens and oversized requests close their connection; others keep it", async () => {
  const cases = [
    { name: "401", headers: { Authorization: "Bearer x" }, body: "", closes: true },
    { name: "413", headers: { "Content-Length": String(5 * 1024 * 1024) }, body: "", closes: true },
    { name: "200", headers: {}, body: JSON.stringify(INIT), closes: false },
  ];
  for (const c of cases) {
    // A connection the server keeps open would leave the first two waiting for the time-out.
    const answer = await raw(request({ headers: c.headers, body: c.body, close: false }), { waitForClose: c.closes });
    assert.equal(answer.status, Number(c.name), c.name);
    assert.equal(answer.closed, c.closes, c.name);
  }
});

test("sessions: initialize makes one, later requests need it, DELETE ends it", async () => {
  const made = await post(INIT);
  assert.equal(made.headers.get("content-type"), "application/json");
  const session = made.headers.get("mcp-session-id");
  assert.match(session, /^[0-9a-f]{32}$/);
  assert.ok(!mcp.token.includes(session.slice(0, 8)));
  const result = (await made.json()).result;
  assert.equal(result.protocolVersion, "2025-11-25");
  assert.equal(result.instructions.length, 724);

  const pong = await post(PING, { "Mcp-Session-Id": session, "MCP-Protocol-Version": "2025-06-18" });
  assert.deepEqual(await pong.json(), { jsonrpc: "2.0", id: 2, result: {} });

  const ended = await fetch(mcp.url, { method: "DELETE", headers: { Authorization: `Bearer ${mcp.token}`, "Mcp-Session-Id": session } });
  assert.equal(ended.status, 200);
  const gone = await post(PING, { "Mcp-Session-Id": session });
  assert.equal(gone.status, 404);
});

test("an event-stream answer is one data event of compact JSON", async () => {
  const session = await newSession();
  const answer = await raw(
    request({ headers: { "Mcp-Session-Id": session }, body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "tools/list" }) }),
  );
  assert.equal(answer.status, 200);
  assert.equal(answer.headers["content-type"], "text/event-stream");
  assert.equal(answer.headers["cache-control"], "no-cache");
  assert.equal(answer.headers["transfer-encoding"], "chunked");
  const response = await fetch(mcp.url, {
    method: "POST",
    headers: { Authorization: `Bearer ${mcp.token}`, "Content-Type": "application/json", Accept: "text/event-stream", "Mcp-Session-Id": session },
    body: JSON.stringify({ jsonrpc: "2.0", id: 10, method: "tools/list" }),
  });
  const body = await response.text();
  assert.match(body, /^data: \{"jsonrpc":"2\.0","id":10,"result":\{"tools":\[/);
  assert.ok(body.endsWith("}\n\n"));
  assert.equal(body.split("\n\n").length, 2, "one event");
  assert.ok(!/^id:/m.test(body), "no event ids");
  assert.equal(JSON.parse(body.slice("data: ".length)).result.tools.length, 18);
});

test("a GET stream opened again replaces the one before", async () => {
  const session = await newSession();
  const headers = { Authorization: `Bearer ${mcp.token}`, Accept: "text/event-stream", "Mcp-Session-Id": session };
  const first = await fetch(mcp.url, { headers });
  assert.equal(first.status, 200);
  assert.equal(first.headers.get("content-type"), "text/event-stream");
  const second = await fetch(mcp.url, { headers });
  assert.equal(second.status, 200);
  // The replaced stream ends after its priming event, which names it and the reconnect delay.
  assert.match(await first.text(), /^id: \d+-0\nretry: 1000\ndata: \n\n$/);
  // Ending the session ends the stream that took its place.
  await fetch(mcp.url, { method: "DELETE", headers: { Authorization: headers.Authorization, "Mcp-Session-Id": session } });
  assert.match(await second.text(), /^id: \d+-0\nretry: 1000\ndata: \n\n$/);
});

test("each protocol version a client asks for is answered, with its own transport rules", async () => {
  const batch = JSON.stringify([PING, JSON.stringify({ jsonrpc: "2.0", id: 3, method: "tools/list" })].map((m) => JSON.parse(m)));
  const cases = [
    { asked: "2025-11-25", agreed: "2025-11-25", batches: false },
    { asked: "2025-06-18", agreed: "2025-06-18", batches: false },
    { asked: "2025-03-26", agreed: "2025-03-26", batches: true },
    { asked: "2024-11-05", agreed: "2024-11-05", batches: false },
    { asked: "2030-01-01", agreed: "2025-11-25", batches: false },
  ];
  for (const c of cases) {
    const made = await post({ ...INIT, params: { ...INIT.params, protocolVersion: c.asked } });
    assert.equal((await made.json()).result.protocolVersion, c.agreed, c.asked);
    const session = made.headers.get("mcp-session-id");
    const answer = await post(batch, { "Mcp-Session-Id": session });
    if (!c.batches) {
      assert.equal(answer.status, 400, c.asked);
      assert.equal((await answer.json()).error.message, "Invalid Request: batches are not supported", c.asked);
      continue;
    }
    assert.equal(answer.status, 200, c.asked);
    const responses = await answer.json();
    assert.deepEqual(responses.map((r) => r.id), [2, 3], c.asked);
    assert.deepEqual(responses[0].result, {});
    assert.equal(responses[1].result.tools.length, 18);
  }
});

test("requests ride one persistent connection", async () => {
  const session = await newSession();
  const ping = request({ headers: { "Mcp-Session-Id": session, Accept: "application/json" }, body: PING, close: false });
  const answers = await new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let data = "";
    socket.setEncoding("latin1");
    socket.on("data", (chunk) => {
      data += chunk;
      if (data.split("HTTP/1.1 200").length - 1 === 2 && data.endsWith("}")) {
        socket.destroy();
        resolve(data);
      }
    });
    socket.on("error", reject);
    socket.write(ping);
    socket.write(ping);
  });
  assert.equal(answers.split('"result":{}').length - 1, 2);
});
