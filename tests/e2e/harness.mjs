// Shared by the end-to-end tests: starts the real back end with the test bridge in a fresh
// home, opens the page it serves in headless chromium, and stops both.
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const require = createRequire(join(root, "ui/package.json"));
const { chromium } = require("playwright-core");

export const EXECUTABLE = process.env.BRAMBLEYARD_EXECUTABLE ?? join(root, "build/brambleyard");
const CHROMIUM = process.env.CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--no-first-run",
  "--disable-sync",
  "--disable-quic",
];

/** How long any wait of these tests may take: far beyond what a busy two-core machine needs in
 * normal work, so reaching it means what was waited for is not coming. */
export const DEADLINE_MS = 120_000;

/** A home folder for tests that restart the app on the same data; remove it with `removeHome`. */
export function makeHome() {
  return mkdtempSync(join(tmpdir(), "brambleyard-e2e-"));
}

export function removeHome(home) {
  rmSync(home, { recursive: true, force: true });
}

/** The app's data folder under a test home (where the back end runs with XDG_DATA_HOME=<home>/data). */
export function dataDirOf(home) {
  return join(home, "data", "com.tq.brambleyard-desktop");
}

/** Starts build/brambleyard with the bridge; resolves once it printed where it listens. With a
 * `home`, the app runs on that folder and leaves it in place when stopped (a restart); `env`
 * adds variables to the back end's environment. */
export async function startBackend({ timeoutMs = DEADLINE_MS, home: givenHome, env: extraEnv = {} } = {}) {
  const home = givenHome ?? makeHome();
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    BRAMBLEYARD_TEST_BRIDGE: "1",
    ...extraEnv,
  };
  const child = spawn(EXECUTABLE, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  let ended = null;
  const exited = new Promise((resolveExit) =>
    child.on("exit", (code, signal) => {
      ended = code ?? signal;
      resolveExit();
    }),
  );
  const url = await new Promise((resolveUrl, reject) => {
    let stdout = "";
    const timer = setTimeout(() => reject(new Error(`no bridge line within ${timeoutMs} ms; stderr: ${stderr}`)), timeoutMs);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      // Only a whole line: a read can end inside it.
      const match = /^test bridge: (http:\S+)\n/m.exec(stdout);
      if (match) {
        clearTimeout(timer);
        resolveUrl(match[1]);
      }
    });
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`the back end ended (${code ?? signal}); stderr: ${stderr}`));
    });
  });
  return {
    url,
    home,
    pid: child.pid,
    dataDir: dataDirOf(home),
    stderr: () => stderr,
    /** What the back end's process looks like now, for a failure's message. */
    state: () => `the back end ${ended === null ? "runs" : `has ended (${ended})`}; its stderr: ${stderr || "(empty)"}`,
    async stop() {
      // Its shells outlive it for a moment (they end on the hang-up and write their history into
      // the home), so they are waited for before the home goes or is used again.
      const shells = child.exitCode === null && child.signalCode === null ? childPids(child.pid) : [];
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      await waitFor(() => shells.every((pid) => !existsSync(`/proc/${pid}`)), { what: "the shells to end" });
      if (!givenHome) removeHome(home);
    },
  };
}

/** The back end plus a chromium page showing its UI, with the ipc module ready; `query` is added
 * to the page's address ("?childWebviews" gives the page the bridge's stand-in child web views). */
export async function openApp({ home, env, beforeLoad, query = "" } = {}) {
  const backend = await startBackend({ home, env });
  const profile = mkdtempSync(join(tmpdir(), "brambleyard-chromium-"));
  let browser;
  try {
    // A fresh profile for every test.
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_FLAGS,
    });
    const page = browser.pages()[0] ?? (await browser.newPage());
    page.setDefaultTimeout(DEADLINE_MS);
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const calls = recordCalls(page);
    await beforeLoad?.(page);
    await page.goto(backend.url + query);
    await page.waitForFunction(() => window.__brambleyardTest !== undefined);
    return {
      ...backend,
      browser,
      page,
      errors,
      calls,
      async stop() {
        await browser.close();
        rmSync(profile, { recursive: true, force: true });
        await backend.stop();
      },
    };
  } catch (error) {
    const state = backend.state();
    await browser?.close();
    rmSync(profile, { recursive: true, force: true });
    await backend.stop();
    throw new Error(`${error.message}\n${state}`, { cause: error });
  }
}

/** Waits until the page listens for the back end's `event`: one emitted before that is heard by no one. */
export async function waitForListener(page, event) {
  await waitFor(() => page.evaluate((name) => window.__brambleyardTest.listenerCount(name), event), {
    what: `the page to listen for "${event}"`,
  });
}

/** Every command the page sends through the bridge, in order: [{command, args, answered}], where
 * `answered` turns true once its reply has come back. */
function recordCalls(page) {
  const calls = [];
  page.on("websocket", (socket) => {
    const waiting = new Map();
    socket.on("framesent", ({ payload }) => {
      try {
        const message = JSON.parse(String(payload));
        if (typeof message.command !== "string") return;
        const call = { command: message.command, args: message.args, answered: false };
        calls.push(call);
        waiting.set(message.id, call);
      } catch {
        // Not a command frame.
      }
    });
    socket.on("framereceived", ({ payload }) => {
      if (typeof payload !== "string" || !payload.startsWith('{"')) return;
      try {
        const message = JSON.parse(payload);
        if (message.type !== "reply" || !waiting.has(message.id)) return;
        waiting.get(message.id).answered = true;
        waiting.delete(message.id);
      } catch {
        // Not a reply.
      }
    });
  });
  return calls;
}

/** Polls `probe` until it returns a truthy value, which it resolves to; fails after the deadline. */
export async function waitFor(probe, { timeoutMs = DEADLINE_MS, intervalMs = 25, what = "the condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}; last: ${last}`);
    await new Promise((resolveTick) => setTimeout(resolveTick, intervalMs));
  }
}

/** The ids of the direct children of a process, read from /proc. */
export function childPids(pid) {
  const ids = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    try {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim();
      if (text) ids.push(...text.split(/\s+/).map(Number));
    } catch {
      // The thread ended while we read.
    }
  }
  return ids;
}

/** The text the terminal widgets of the page show, one string per terminal, in page order. */
export function terminalTexts(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll(".xterm-rows"), (rows) =>
      Array.from(rows.children, (row) => row.textContent.replace(/\u00a0/g, " ").trimEnd()).join("\n"),
    ),
  );
}
