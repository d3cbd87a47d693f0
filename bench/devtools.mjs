// Chromium driven over its DevTools pipe with nothing but Runtime.evaluate. An automation library
// switches on network inspection, which makes the page copy every WebSocket frame into an event
// for the driver: that halved the bridge's throughput into the page, a cost no user pays.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";

/** Opens `url` in a headless chromium of `width` x `height`; resolves once the page has loaded. */
export async function openChromiumPage(url, { width = 1280, height = 720, timeoutMs = 30000 } = {}) {
  const profile = mkdtempSync(join(tmpdir(), "brambleyard-bench-chromium-"));
  const browser = spawn(
    CHROMIUM,
    ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update",
      "--remote-debugging-pipe", `--user-data-dir=${profile}`, `--window-size=${width},${height}`, "about:blank"],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const [, , , toBrowser, fromBrowser] = browser.stdio;
  const waiting = new Map();
  const listeners = new Map();
  let nextId = 1;
  let pending = "";
  let ended = null;
  const failAll = (error) => {
    ended = error;
    for (const { reject } of waiting.values()) reject(error);
    waiting.clear();
  };
  browser.on("exit", (code, signal) => failAll(new Error(`chromium ended (${code ?? signal})`)));
  browser.on("error", failAll);
  // Messages are JSON, each ended by a NUL byte.
  fromBrowser.on("data", (chunk) => {
    pending += chunk.toString("utf8");
    for (let end = pending.indexOf("\0"); end >= 0; end = pending.indexOf("\0")) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.method) for (const handler of listeners.get(message.method) ?? []) handler(message.params);
      const call = waiting.get(message.id);
      if (!call) continue;
      waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId) =>
    ended
      ? Promise.reject(ended)
      : new Promise((resolve, reject) => {
          const id = nextId++;
          waiting.set(id, { resolve, reject, method });
          toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
        });
  // The profile goes once chromium and its helper processes have gone: they write there until
  // they end.
  const exited = new Promise((resolve) => browser.once("exit", resolve));
  const close = async () => {
    await withTimeout(send("Browser.close"), 5000, "chromium's close").catch(() => {});
    await withTimeout(exited, 5000, "chromium's end").catch(() => browser.kill("SIGKILL"));
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  };
  try {
    const { targetId } = await withTimeout(send("Target.createTarget", { url: "about:blank" }), timeoutMs, "chromium's first page");
    const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
    await send("Page.enable", {}, sessionId);
    await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false }, sessionId);
    await send("Page.navigate", { url }, sessionId);
    /** Runs `fn(arg)` in the page and resolves to its (awaited, JSON) value. */
    const evaluate = async (fn, arg) => {
      const { result, exceptionDetails } = await send(
        "Runtime.evaluate",
        { expression: `(${fn})(${JSON.stringify(arg ?? null)})`, awaitPromise: true, returnByValue: true },
        sessionId,
      );
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    };
    /** Sends any DevTools command to the page (profiling, tracing). */
    const command = (method, params) => send(method, params, sessionId);
    /** Calls `handler(params)` on every DevTools event named `method`. */
    const on = (method, handler) => listeners.set(method, [...(listeners.get(method) ?? []), handler]);
    return { evaluate, command, on, close, pid: browser.pid };
  } catch (error) {
    await close();
    throw error;
  }
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} took more than ${ms / 1000} s`)), ms))),
  ]);
}

/** Polls `probe` in the page until it is truthy; fails after `timeoutMs`. */
export async function waitInPage(page, probe, { timeoutMs = 20000, what = "the condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await page.evaluate(probe)) return;
    } catch {
      // The page may still be loading.
    }
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs / 1000} s`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
