// The agent integrations as a user meets them: AI Control switching the MCP server and
// registering it with fake agent CLIs, and the resume menu resuming a Claude session from real
// log files, where a log whose name would run a command in the shell is never offered.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { seedSpace } from "./tools-support.mjs";

// Fake CLIs on the login shell's PATH (Debian's login profile resets PATH, so through .profile);
// each logs its arguments to <home>/<name>.log and then runs `body`.
function installFakes(home, fakes) {
  const bin = join(home, "bin");
  mkdirSync(bin, { recursive: true });
  for (const [name, body] of Object.entries(fakes)) {
    writeFileSync(join(bin, name), `#!/bin/sh\necho "$*" >> "$HOME/${name}.log"\n${body}\n`);
    chmodSync(join(bin, name), 0o755);
  }
  const profile = 'PATH="$HOME/bin:$PATH"\nexport PATH\nPS1="$ "\n';
  writeFileSync(join(home, ".bash_profile"), profile);
  writeFileSync(join(home, ".profile"), profile);
}

const logOf = (home, name) => (existsSync(join(home, `${name}.log`)) ? readFileSync(join(home, `${name}.log`), "utf8") : "");

test("AI Control switches the server, connects every supported fake CLI and empties on switching off", async () => {
  const home = makeHome();
  installFakes(home, {
    claude: "exit 0",
    codex: 'echo "codex: cannot write ~/.codex/config.toml" >&2; exit 1',
    gemini: "exit 0",
    pi: "exit 0",
  });
  // An earlier registration with a saved token, beside values that a rewrite must keep as written.
  const gemini = join(home, ".gemini", "settings.json");
  mkdirSync(join(home, ".gemini"));
  writeFileSync(gemini, '{"ratio": 1.10, "mcpServers": {"brambleyard": {"httpUrl": "http://127.0.0.1:1/mcp", "headers": {"Authorization": "Bearer old-secret"}}}}\n');
  seedSpace(home, { id: "agents", name: "Agents", workdir: home });
  const app = await openApp({ home, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  try {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByText("Unavailable", { exact: true }).waitFor();
    await dialog.getByText("MCP endpoint is not available", { exact: true }).waitFor();
    await dialog.getByText("Detecting installed agents").waitFor({ state: "detached" });
    const agents = dialog.getByRole("list", { name: "Terminal agents" });
    assert.equal(await agents.getByRole("listitem").count(), 0);
    const connect = dialog.getByRole("button", { name: "Connect all" });
    assert.equal(await connect.isDisabled(), true);

    const toggle = dialog.getByRole("switch", { name: "Local MCP server" });
    await toggle.click();
    await dialog.getByText("Running locally", { exact: true }).waitFor();
    const endpoint = await dialog.locator("code", { hasText: /^http:\/\/127\.0\.0\.1:\d+\/mcp$/ }).innerText();
    await waitFor(async () => (await agents.getByRole("listitem").count()) === 6, { what: "six agent rows" });
    const row = (id) => dialog.getByTestId(`agent-${id}`);
    await row("claude").getByText("Ready", { exact: true }).waitFor();
    await row("gemini").getByText("Outdated", { exact: true }).waitFor();
    await row("gemini").getByText("Registered for another address or in an earlier form. Use Connect all to update it.").waitFor();

    await waitFor(async () => !(await connect.isDisabled()), { what: "Connect all enabled" });
    await connect.click();
    await row("claude").getByText("Connected", { exact: true }).waitFor();
    await row("opencode").getByText("Not installed", { exact: true }).waitFor();
    assert.doesNotMatch(await row("opencode").innerText(), /Skipped/);
    await row("pi").getByText("Manual setup", { exact: true }).waitFor();
    await row("pi").getByText("This CLI does not expose built-in MCP configuration.").waitFor();
    await row("codex").getByText("Failed", { exact: true }).waitFor();
    await row("codex").getByText("codex: cannot write ~/.codex/config.toml").waitFor();
    // Gemini CLI hides user servers in folders it does not trust, so its row does not say Connected.
    await row("gemini").getByText("Registered", { exact: true }).waitFor();
    await row("gemini").getByText(/Gemini CLI ignores the server in folders it does not trust\./).waitFor();
    const claude = logOf(home, "claude");
    assert.match(claude, /^mcp remove --scope user brambleyard$/m);
    // The variables go in as written; no command line carries the token.
    assert.match(claude, /^mcp add --transport http --scope user brambleyard \$\{BRAMBLEYARD_MCP_URL\} --header Authorization: Bearer \$\{BRAMBLEYARD_MCP_TOKEN\}$/m);
    assert.match(logOf(home, "codex"), new RegExp(`^mcp add brambleyard --url ${endpoint} --bearer-token-env-var BRAMBLEYARD_MCP_TOKEN$`, "m"));
    assert.equal(
      readFileSync(gemini, "utf8"),
      '{"ratio": 1.10, "mcpServers": {"brambleyard": {"httpUrl":"$BRAMBLEYARD_MCP_URL","trust":false,"headers":{"Authorization":"Bearer $BRAMBLEYARD_MCP_TOKEN"}}}}\n',
    );
    assert.equal(logOf(home, "pi"), "", "Pi is found, never run");

    await toggle.click();
    await dialog.getByText("Unavailable", { exact: true }).waitFor();
    await waitFor(async () => (await agents.getByRole("listitem").count()) === 0, { what: "the list emptied" });
    assert.equal(await connect.isDisabled(), true);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    removeHome(home);
  }
});

test("the resume menu offers only a plainly named Claude session and resumes it in the pane's shell", async () => {
  const home = makeHome();
  const project = join(home, "proj");
  mkdirSync(project);
  installFakes(home, { claude: "exit 0" });
  const logs = join(home, ".claude", "projects", "-proj");
  mkdirSync(logs, { recursive: true });
  const id = "1f2e3d4c-aaaa-bbbb-cccc-111122223333";
  const line = (text) => `${JSON.stringify({ cwd: project, type: "user", message: { content: text } })}\n`;
  writeFileSync(join(logs, `${id}.jsonl`), line("resume me please"));
  writeFileSync(join(logs, "x;touch pwned.jsonl"), line("evil session"));
  seedSpace(home, { id: "agents", name: "Agents", workdir: project });
  const app = await openApp({ home, env: { SHELL: "/bin/bash" } });
  const { page } = app;
  try {
    await page.getByRole("button", { name: "Resume a past agent session" }).first().click();
    const menu = page.getByRole("menu");
    await menu.getByText("resume me please").waitFor();
    const listed = await menu.innerText();
    assert.doesNotMatch(listed, /evil|pwned/);
    const call = app.calls.find((each) => each.command === "list_agent_sessions");
    assert.deepEqual(call.args, { agent: "claude", cwd: project, limit: 60 });

    await menu.getByText("resume me please").click();
    await waitFor(() => logOf(home, "claude").includes(`--resume ${id}`), { what: "the fake claude resumed" });
    assert.equal(logOf(home, "claude"), `--resume ${id}\n`);
    for (const folder of [home, project]) assert.equal(existsSync(join(folder, "pwned")), false);
  } finally {
    await app.stop();
    removeHome(home);
  }
});
