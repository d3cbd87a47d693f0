// Helpers of the MCP tests: the real app with its MCP switch on, and the endpoint and token read
// from a shell the app started, as an agent running in a terminal pane reads them.
import { mkdirSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { dataDirOf, makeHome, openApp, removeHome } from "./harness.mjs";
import { seedSpace } from "./tools-support.mjs";
import { typeInTerminal, waitForTerminalText } from "./workflows.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
/** Loads a package of the pinned MCP peer (tests/mcp-peer). */
export const peerRequire = createRequire(join(root, "tests/mcp-peer/package.json"));

/** The app with the switch on (the flag file set before start) and one space with a terminal, or
 * what `seed(home)` writes instead; `env(home)` adds variables to the back end's environment;
 * `query` goes to `openApp`. Resolves to the app, its endpoint and its token. */
export async function openAppWithMcp({ seed, env, query } = {}) {
  const home = makeHome();
  if (seed) seed(home);
  else {
    const work = join(home, "project");
    mkdirSync(work);
    seedSpace(home, { id: "space-mcp", name: "Agents", workdir: work });
  }
  writeFileSync(join(dataDirOf(home), "mcp-enabled.dat"), "true");
  const app = await openApp({ home, env: env?.(home), query });
  // The token is printed in two halves, so a narrow terminal does not wrap it.
  await waitForTerminalText(app.page, 0, /[$#>%]$/m, "a prompt");
  await typeInTerminal(
    app.page,
    0,
    't="$BRAMBLEYARD_MCP_TOKEN"; echo "U=$BRAMBLEYARD_MCP_URL"; echo "A=${t%????????????????????????????????}"; ' +
      'echo "B=${t#????????????????????????????????}"\n',
  );
  const text = await waitForTerminalText(app.page, 0, /^B=[0-9a-f]{32}\s*$/m, "the token");
  const url = /^U=(http:\S+)\s*$/m.exec(text)[1];
  const token = /^A=([0-9a-f]{32})\s*$/m.exec(text)[1] + /^B=([0-9a-f]{32})\s*$/m.exec(text)[1];
  return {
    app,
    home,
    url,
    token,
    async stop() {
      await app.stop();
      removeHome(home);
    },
  };
}

export const INIT = {
  jsonrpc: "2.0",
  id: 1,
  method: "initialize",
  params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "raw", version: "1" } },
};
