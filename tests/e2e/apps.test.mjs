// The Apps tool against the real back end: a web server added as an app is started in the space
// folder, its log reaches the view live, and a stop leaves nothing listening on its port.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import net from "node:net";
import { join } from "node:path";
import { dataDirOf, makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { seedStore } from "./workflows.mjs";
import { seedSpace } from "./tools-support.mjs";

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function listening(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.on("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

// The living processes whose command line is `sleep <seconds>`.
function sleepsFor(seconds) {
  const found = [];
  for (const name of readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      if (readFileSync(`/proc/${name}/cmdline`, "latin1") === `sleep\0${seconds}\0`) found.push(Number(name));
    } catch {
      // It ended while we read.
    }
  }
  return found;
}

// The text the log widget shows, row by row.
const logText = (page) =>
  page.evaluate(() => document.querySelector('[aria-label="App log"] .xterm-rows')?.textContent ?? "");

test("an app is added, started, shows its log live and stops with its port", async () => {
  // Seeded before the start: values saved while the page runs could race its own first writes.
  const home = makeHome();
  const folder = join(home, "site");
  mkdirSync(folder);
  writeFileSync(join(folder, "served-from-the-space-folder.txt"), "hello\n");
  seedSpace(home, { id: "space-e2e", name: "Site", workdir: folder });
  seedStore(dataDirOf(home), { "brambleyard-tools-sidebar-open": true, "brambleyard-tools-sidebar-tool": "apps" });
  const app = await openApp({ home });
  const port = await freePort();
  // Only the loopback address: the server must not listen where others could reach it.
  const command = `python3 -m http.server ${port} --bind 127.0.0.1`;
  try {
    const apps = app.page.getByRole("tabpanel", { name: "Apps" });
    await apps.getByText("No apps yet — add one below.").waitFor();
    await apps.getByPlaceholder("Name (optional)").fill("Site server");
    await apps.getByPlaceholder("Command, e.g. code .").fill(`  ${command} `);
    await apps.getByRole("button", { name: "Add app" }).click();

    const row = apps.getByRole("listitem").filter({ hasText: "Site server" });
    await row.getByText(command, { exact: true }).waitFor();
    const list = await app.page.evaluate(() =>
      window.__brambleyardTest.invoke("load_all_store").then((entries) =>
        entries.find(([key]) => key === "brambleyard-launcher-apps-space-e2e")?.[1],
      ),
    );
    const [entry] = JSON.parse(list);
    assert.equal(entry.name, "Site server");
    assert.equal(entry.command, command);

    await row.getByRole("button", { name: "Start" }).click();
    await row.getByRole("img", { name: "Running" }).waitFor();
    await waitFor(() => listening(port), { what: "the server to listen" });
    const listing = await (await fetch(`http://127.0.0.1:${port}/`)).text();
    assert.match(listing, /served-from-the-space-folder\.txt/, "the app runs in the space folder");

    await row.click();
    const log = apps.getByRole("log", { name: "App log" });
    await log.waitFor();
    await waitFor(async () => (await logText(app.page)).includes('"GET / HTTP/1.1" 200'), { what: "the request in the log" });

    // A request made while the log is shown arrives as a live event.
    await fetch(`http://127.0.0.1:${port}/served-from-the-space-folder.txt`);
    await waitFor(
      async () => (await logText(app.page)).includes('"GET /served-from-the-space-folder.txt HTTP/1.1" 200'),
      { what: "the second request in the log" },
    );

    await apps.getByRole("button", { name: "Stop" }).click();
    await apps.getByRole("button", { name: "Start" }).waitFor();
    await apps.getByRole("img", { name: "Stopped" }).waitFor();
    await waitFor(async () => !(await listening(port)), { what: "the port to close" });
    const running = await app.page.evaluate(() => window.__brambleyardTest.invoke("list_running_apps"));
    assert.deepEqual(running, []);
    const kept = await app.page.evaluate((id) => window.__brambleyardTest.invoke("get_app_log", { id }), entry.id);
    assert.match(kept, /GET \/served-from-the-space-folder\.txt/, "the log outlives the stop");

    await apps.getByRole("button", { name: "Back to apps" }).click();
    await row.getByRole("img", { name: "Stopped" }).waitFor();
    assert.deepEqual(app.errors, []);
  } finally {
    await app.page
      .evaluate(async () => {
        for (const id of await window.__brambleyardTest.invoke("list_running_apps"))
          await window.__brambleyardTest.invoke("remove_app", { id });
      })
      .catch(() => {});
    await app.stop();
    removeHome(home);
  }
});

// Leaving is no stop: when the program ends, its apps go on, also what left their process group.
test("an app keeps running when the program ends", async () => {
  const app = await openApp();
  const left = ["1011", "1012"];
  let stopping;
  try {
    await app.page.evaluate(() =>
      window.__brambleyardTest.invoke("launch_app", { id: "kept", command: "setsid sleep 1011 & sleep 1012" }),
    );
    await waitFor(() => left.every((seconds) => sleepsFor(seconds).length === 1), { what: "the app's processes" });
    stopping = app.stop();
    await waitFor(() => !existsSync(`/proc/${app.pid}`), { what: "the program to end" });
    assert.deepEqual(
      left.map((seconds) => sleepsFor(seconds).length),
      [1, 1],
      "the app ended with the program",
    );
  } finally {
    for (const seconds of left) for (const pid of sleepsFor(seconds)) process.kill(pid, "SIGKILL");
    await (stopping ?? app.stop());
  }
});

// Killed, the program cannot stop its apps; its next start finds them in the record, lists them as
// running and stops them, also what left their session.
test("apps a killed run left running are listed and stopped by the next run", async () => {
  const home = makeHome();
  const left = ["1013", "1014"];
  let next;
  try {
    const first = await openApp({ home });
    try {
      await first.page.evaluate(() =>
        window.__brambleyardTest.invoke("launch_app", { id: "survivor", command: "setsid sleep 1013 & sleep 1014" }),
      );
      await waitFor(() => left.every((seconds) => sleepsFor(seconds).length === 1), { what: "the app's processes" });
      process.kill(first.pid, "SIGKILL");
    } finally {
      await first.stop();
    }
    assert.deepEqual(left.map((seconds) => sleepsFor(seconds).length), [1, 1], "the app ended with the program");

    next = await openApp({ home });
    const invoke = (command, args) =>
      next.page.evaluate(([command, args]) => window.__brambleyardTest.invoke(command, args), [command, args]);
    assert.deepEqual(await invoke("list_running_apps"), ["survivor"]);
    assert.equal(await invoke("stop_app", { id: "survivor" }), null);
    await waitFor(() => left.every((seconds) => sleepsFor(seconds).length === 0), { what: "the app's processes to end" });
    assert.deepEqual(await invoke("list_running_apps"), []);
  } finally {
    for (const seconds of left) for (const pid of sleepsFor(seconds)) process.kill(pid, "SIGKILL");
    await next?.stop();
    removeHome(home);
  }
});
