// The official MCP SDK client (the pinned peer in tests/mcp-peer) against the real app, with the
// endpoint and token an agent reads from its terminal.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openAppWithMcp, peerRequire } from "./mcp-support.mjs";

const { Client } = peerRequire("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = peerRequire("@modelcontextprotocol/sdk/client/streamableHttp.js");
const { McpError } = peerRequire("@modelcontextprotocol/sdk/types.js");
const Ajv2020 = peerRequire("ajv/dist/2020").default;

let mcp;

before(async () => {
  mcp = await openAppWithMcp();
});

after(async () => {
  await mcp?.stop();
});

async function connectClient(token = mcp.token) {
  const client = new Client({ name: "sdk-peer", version: "1.0.0" });
  const transport = new StreamableHTTPClientTransport(new URL(mcp.url), {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  await client.connect(transport);
  return { client, transport };
}

test("connect, list the tools and meet the argument errors", async () => {
  const { client, transport } = await connectClient();
  assert.deepEqual(client.getServerVersion(), { name: "brambleyard", version: "0.1.0" });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.equal(client.getInstructions().length, 724);
  assert.match(transport.sessionId, /^[0-9a-f]{32}$/);

  const { tools } = await client.listTools();
  assert.equal(tools.length, 18);
  assert.deepEqual(tools.map((tool) => tool.name), [...tools.map((tool) => tool.name)].sort());
  assert.equal(tools[0].name, "apps_manage");
  assert.equal(tools.at(-1).name, "workspaces_list");
  const ajv = new Ajv2020({ strict: false });
  for (const tool of tools) assert.doesNotThrow(() => ajv.compile(tool.inputSchema), tool.name);
  const schema = Object.fromEntries(tools.map((tool) => [tool.name, tool.inputSchema]));
  assert.equal(schema.memory_status.required, undefined);
  assert.deepEqual(schema.memory_mark_superseded.required, ["id", "replacement_id"]);
  assert.equal(schema.memory_mark_superseded.properties.space_id.description, undefined);
  assert.equal(schema.git_manage.$defs.GitAction.enum.length, 11);
  assert.deepEqual(schema.workspaces_list, { type: "object", properties: {} });

  const bad = "failed to deserialize parameters: ";
  const cases = [
    { name: "terminals_manage", arguments: {}, text: `${bad}missing field \`action\`` },
    { name: "apps_manage", arguments: { action: "logs", tail_lines: -5 }, text: `${bad}invalid value: integer \`-5\`, expected u64` },
    { name: "terminals_manage", arguments: { action: "send_input", submit: "true" }, text: `${bad}invalid type: string "true", expected a boolean` },
    { name: "memory_search", arguments: { query: "x", limit: "10" }, text: `${bad}invalid type: string "10", expected u64` },
    { name: "kanban_manage", arguments: { action: "get", space_id: " nowhere " }, text: "Workspace 'nowhere' does not exist" },
  ];
  for (const c of cases) {
    const result = await client.callTool({ name: c.name, arguments: c.arguments });
    assert.deepEqual(result, { content: [{ type: "text", text: c.text }], isError: true }, c.text);
  }
  await assert.rejects(client.callTool({ name: "no_such_tool", arguments: {} }), (error) => error instanceof McpError && error.code === -32602);

  const ended = transport.sessionId;
  await transport.terminateSession();
  const after = await fetch(mcp.url, {
    method: "POST",
    headers: { Authorization: `Bearer ${mcp.token}`, "Content-Type": "application/json", Accept: "application/json", "Mcp-Session-Id": ended },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }),
  });
  assert.equal(after.status, 404);
  await client.close();
});

test("a wrong token cannot connect", async () => {
  await assert.rejects(connectClient("0".repeat(64)), (error) => error.code === 401 && /Missing or invalid bearer token/.test(error.message));
});

test("the newest SDK and an older minor version, whose newest protocol is 2025-06-18, both connect and call a tool", async () => {
  const peers = [
    { sdk: "@modelcontextprotocol/sdk", protocol: "2025-11-25" },
    { sdk: "mcp-sdk-1-17", protocol: "2025-06-18" },
  ];
  for (const peer of peers) {
    const { Client: PeerClient } = peerRequire(`${peer.sdk}/client/index.js`);
    const { StreamableHTTPClientTransport: PeerTransport } = peerRequire(`${peer.sdk}/client/streamableHttp.js`);
    const client = new PeerClient({ name: `sdk-${peer.protocol}`, version: "1.0.0" });
    const transport = new PeerTransport(new URL(mcp.url), {
      requestInit: { headers: { Authorization: `Bearer ${mcp.token}` } },
    });
    await client.connect(transport);
    assert.equal(transport.protocolVersion, peer.protocol, peer.sdk);
    const result = await client.callTool({ name: "workspaces_list", arguments: {} });
    assert.equal(result.isError, false, peer.sdk);
    assert.ok(Array.isArray(JSON.parse(result.content[0].text).workspaces), peer.sdk);
    await transport.terminateSession();
    await client.close();
  }
});
