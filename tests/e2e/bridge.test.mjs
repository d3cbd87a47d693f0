// The page served by the test bridge reaches the real back end: commands, events, channels.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { dataDirOf, makeHome, openApp, removeHome, startBackend } from "./harness.mjs";

test("the page loads through the bridge and a store value round-trips", async () => {
  const app = await openApp();
  try {
    assert.equal(await app.page.title(), "BrambleYard");
    assert.equal(await app.page.evaluate(() => window.__brambleyardTest.hasBackend()), true);
    assert.equal(await app.page.evaluate(() => window.__brambleyardTest.isDesktopShell()), false);
    await app.page.evaluate(() =>
      window.__brambleyardTest.invoke("save_store", { key: "e2e-key", value: JSON.stringify({ n: 1, text: "é✓" }) }),
    );
    const file = join(app.dataDir, "store", "e2e-key.json");
    assert.ok(existsSync(file), "the store file exists on disk");
    const entries = await app.page.evaluate(() => window.__brambleyardTest.invoke("load_all_store"));
    // The page itself stores its (empty) spaces list on a first start; only our key matters here.
    assert.deepEqual(
      entries.filter(([key]) => key === "e2e-key"),
      [["e2e-key", JSON.stringify({ n: 1, text: "é✓" })]],
    );
    assert.equal(readFileSync(file, "utf8"), JSON.stringify({ n: 1, text: "é✓" }));
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
  }
});

test("errors come back as the back end's text", async () => {
  const app = await openApp();
  try {
    const cases = [
      { command: "no_such_command", args: {}, error: "command no_such_command not found" },
      { command: "Load_all_store", args: {}, error: "command Load_all_store not found" },
      { command: "save_store", args: { key: "../x", value: "1" }, error: "Invalid store key" },
    ];
    for (const c of cases) {
      const error = await app.page.evaluate(
        ({ command, args }) => window.__brambleyardTest.invoke(command, args).then(() => null, (e) => String(e)),
        c,
      );
      assert.equal(error, c.error, c.command);
    }
  } finally {
    await app.stop();
  }
});

test("events reach the page and a channel delivers bytes in order", async () => {
  const app = await openApp();
  try {
    const payload = await app.page.evaluate(async () => {
      const ipc = window.__brambleyardTest;
      const got = new Promise((resolve) => {
        ipc.listen("e2e-event", (p) => resolve(p));
      });
      await ipc.invoke("test_bridge_emit", { event: "e2e-event", payload: { a: [1, 2], s: "ü" } });
      return got;
    });
    assert.deepEqual(payload, { a: [1, 2], s: "ü" });

    // Every byte value, including the ones text encodings mangle, across many messages.
    const chunks = Array.from({ length: 50 }, (_, i) => Array.from({ length: 256 }, (_, b) => (b + i) % 256));
    const received = await app.page.evaluate(async (chunks) => {
      const ipc = window.__brambleyardTest;
      const messages = [];
      const channel = new ipc.Channel((m) => messages.push(Array.from(m)));
      const count = await ipc.invoke("test_bridge_channel", { onData: channel, chunks });
      // The reply was sent after the last chunk on the same socket.
      return { count, messages };
    }, chunks);
    assert.equal(received.count, chunks.length);
    assert.deepEqual(received.messages, chunks);
  } finally {
    await app.stop();
  }
});

test("the bridge refuses requests without the token or from another origin", async () => {
  const backend = await startBackend();
  try {
    const url = new URL(backend.url);
    const token = url.pathname.split("/")[1];
    const cases = [
      { name: "page with the token", path: `/${token}/index.html`, status: 200 },
      { name: "page without the token", path: "/index.html", status: 404 },
      { name: "wrong token", path: `/${"0".repeat(64)}/index.html`, status: 404 },
      { name: "asset that does not exist", path: `/${token}/assets/none.js`, status: 404 },
    ];
    for (const c of cases) {
      const response = await fetch(`http://${url.host}${c.path}`);
      assert.equal(response.status, c.status, c.name);
    }
    const socketCases = [
      { name: "foreign origin", origin: "http://evil.example", ok: false },
      { name: "own origin", origin: `http://${url.host}`, ok: true },
      { name: "localhost origin", origin: `http://localhost:${url.port}`, ok: true },
    ];
    for (const c of socketCases) {
      const status = await upgradeStatus(url.port, `/${token}/ipc`, { Host: url.host, Origin: c.origin });
      assert.equal(status === 101, c.ok, c.name);
    }
    assert.notEqual(await upgradeStatus(url.port, `/${token}/ipc`, { Host: `evil.example:${url.port}`, Origin: `http://${url.host}` }), 101);
  } finally {
    await backend.stop();
  }
});

test("with the MCP switch on, the bridge serves only once the setup hook has started the endpoint", async () => {
  // A terminal made by the page's first call copies the endpoint's address, so it must exist by then.
  const home = makeHome();
  mkdirSync(dataDirOf(home), { recursive: true });
  writeFileSync(join(dataDirOf(home), "mcp-enabled.dat"), "true");
  const backend = await startBackend({ home });
  try {
    const portFile = join(backend.dataDir, "mcp-port.dat");
    assert.ok(existsSync(portFile), "the endpoint's port was recorded before the bridge line");
    const port = Number(readFileSync(portFile, "utf8"));
    await new Promise((resolve, reject) => {
      const socket = connect(port, "127.0.0.1", () => resolve(socket.destroy()));
      socket.on("error", reject);
    });
  } finally {
    await backend.stop();
    removeHome(home);
  }
});

// The status of a WebSocket upgrade request sent by hand, so Host and Origin can be anything.
async function upgradeStatus(port, path, headers) {
  const net = await import("node:net");
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(port), "127.0.0.1");
    let data = "";
    socket.on("connect", () => {
      const lines = [
        `GET ${path} HTTP/1.1`,
        ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`),
        "Connection: Upgrade",
        "Upgrade: websocket",
        "Sec-WebSocket-Version: 13",
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
        "",
        "",
      ];
      socket.write(lines.join("\r\n"));
    });
    socket.on("data", (chunk) => {
      data += chunk;
      if (data.includes("\r\n")) {
        socket.destroy();
        resolve(Number(data.split(" ")[1]));
      }
    });
    socket.on("error", reject);
  });
}
