import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import type { McpClientStatus, McpServerInfo } from "@/ipc/mcp";
import { AiControlSection } from "./AiControlSection";
import { agentRowView } from "./aiControl";

let backend: FakeBackend;
let server: McpServerInfo;

const OFF: McpServerInfo = { enabled: false, running: false, endpoint: null };
const ON: McpServerInfo = { enabled: true, running: true, endpoint: "http://127.0.0.1:4321/mcp" };

function status(id: string, fields: Partial<McpClientStatus>): McpClientStatus {
  return {
    id,
    label: id,
    installed: true,
    supported: true,
    configured: false,
    outdated: false,
    trust_required: false,
    success: null,
    message: "",
    ...fields,
  };
}

const ready = [status("claude", { label: "Claude Code", message: "Ready to connect." })];
const afterConnect = [
  status("claude", { label: "Claude Code", configured: true, success: true, message: "Connected. Restart an existing agent session to load the tools." }),
  status("opencode", { label: "OpenCode", installed: false, message: "Skipped because the CLI is not installed." }),
  status("gemini", { label: "Gemini CLI", success: false, message: "mcpServers in /h/.gemini/settings.json must be an object" }),
  status("pi", { label: "Pi", supported: false, message: "This CLI does not expose built-in MCP configuration." }),
];

beforeEach(() => {
  backend = installFakeBackend();
  server = OFF;
  backend.handle("get_mcp_server_info", () => server);
  backend.handle("set_mcp_enabled", ({ enabled }) => (server = enabled ? ON : OFF));
  backend.handle("get_mcp_client_statuses", () => (server.running ? ready : Promise.reject("MCP server is not running")));
  backend.handle("configure_mcp_clients", () => afterConnect);
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

const connectAll = () => screen.getByRole("button", { name: /Connect all|Connecting/ });
const rows = () => within(screen.getByRole("list", { name: "Terminal agents" })).queryAllByRole("listitem");

it("with the server off: unavailable, no endpoint, an empty list and no Connect all", async () => {
  render(<AiControlSection />);
  expect(screen.getByText("Checking server")).toBeInTheDocument();
  expect(screen.getByText("Detecting installed agents")).toBeInTheDocument();
  expect(screen.getByRole("switch", { name: "Local MCP server" })).toBeDisabled();
  await screen.findByText("Unavailable");
  await waitFor(() => expect(screen.queryByText("Detecting installed agents")).toBeNull());
  expect(screen.getByText("MCP endpoint is not available")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Copy MCP endpoint" })).toBeDisabled();
  expect(rows()).toHaveLength(0);
  expect(connectAll()).toBeDisabled();
  expect(screen.queryByRole("alert")).toBeNull();
});

it("switching on lists the agents, Connect all shows each outcome, switching off empties the list", async () => {
  const user = userEvent.setup();
  render(<AiControlSection />);
  const toggle = await screen.findByRole("switch", { name: "Local MCP server" });
  await waitFor(() => expect(toggle).toBeEnabled());
  await user.click(toggle);
  await screen.findByText("Running locally");
  expect(toggle).toHaveAttribute("aria-checked", "true");
  expect(screen.getByText(ON.endpoint!)).toBeInTheDocument();
  await waitFor(() => expect(rows()).toHaveLength(1));
  expect(rows()[0]).toHaveTextContent("Claude Code");
  expect(rows()[0]).toHaveTextContent("Ready");
  expect(rows()[0]).not.toHaveTextContent("Ready to connect.");

  await user.click(connectAll());
  await waitFor(() => expect(rows()).toHaveLength(4));
  const [claude, opencode, gemini, pi] = rows();
  expect(claude).toHaveTextContent("Connected");
  expect(claude).toHaveTextContent("Restart an existing agent session");
  expect(opencode).toHaveTextContent("Not installed");
  expect(opencode).not.toHaveTextContent("Skipped because the CLI is not installed.");
  expect(gemini).toHaveTextContent("Failed");
  expect(gemini).toHaveTextContent("mcpServers in /h/.gemini/settings.json must be an object");
  expect(pi).toHaveTextContent("Manual setup");
  expect(pi).toHaveTextContent("This CLI does not expose built-in MCP configuration.");

  await user.click(toggle);
  await screen.findByText("Unavailable");
  expect(rows()).toHaveLength(0);
  expect(connectAll()).toBeDisabled();
});

it("a failed switch shows its error and keeps the information", async () => {
  const user = userEvent.setup();
  backend.handle("set_mcp_enabled", () => Promise.reject("Address already in use (os error 98)"));
  render(<AiControlSection />);
  const toggle = await screen.findByRole("switch", { name: "Local MCP server" });
  await waitFor(() => expect(toggle).toBeEnabled());
  await user.click(toggle);
  expect(await screen.findByRole("alert")).toHaveTextContent("Address already in use (os error 98)");
  expect(toggle).toHaveAttribute("aria-checked", "false");
  expect(screen.getByText("Unavailable")).toBeInTheDocument();
});

it("copies the endpoint and shows a check mark for a moment", async () => {
  server = ON;
  const writeText = vi.fn(async () => {});
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
  render(<AiControlSection />);
  const copy = await screen.findByRole("button", { name: "Copy MCP endpoint" });
  await waitFor(() => expect(copy).toBeEnabled());
  vi.useFakeTimers();
  await act(async () => copy.click());
  expect(writeText).toHaveBeenCalledWith(ON.endpoint);
  expect(copy.querySelector(".lucide-check")).not.toBeNull();
  await act(async () => vi.advanceTimersByTime(1500));
  expect(copy.querySelector(".lucide-copy")).not.toBeNull();
});

it("a registration Gemini CLI ignores in untrusted folders reads Registered, with what governs it", async () => {
  server = ON;
  const message =
    "Registered, but Gemini CLI ignores the server in folders it does not trust. Trust a folder with /permissions in " +
    "Gemini CLI (saved in ~/.gemini/trustedFolders.json); the check is security.folderTrust.enabled in ~/.gemini/settings.json.";
  backend.handle("get_mcp_client_statuses", () => [
    status("gemini", { label: "Gemini CLI", configured: true, trust_required: true, message }),
  ]);
  render(<AiControlSection />);
  await waitFor(() => expect(rows()).toHaveLength(1));
  const [gemini] = rows();
  expect(gemini).toHaveTextContent("Registered");
  expect(gemini).not.toHaveTextContent("Connected");
  expect(gemini).toHaveTextContent(message);
  expect(gemini.querySelector(".lucide-circle-alert")).not.toBeNull();
});

it("a row's state word follows its fields in order", () => {
  const cases: [Partial<McpClientStatus>, string, boolean][] = [
    [{ installed: false, supported: false }, "Not installed", false],
    [{ supported: false }, "Manual setup", true],
    [{ success: false, configured: true }, "Failed", true],
    [{ configured: true, trust_required: true }, "Registered", true],
    [{ configured: true, trust_required: true, success: true }, "Registered", true],
    [{ configured: true, trust_required: true, success: false }, "Failed", true],
    [{ configured: true }, "Connected", false],
    [{ outdated: true, success: false }, "Failed", true],
    [{ outdated: true }, "Outdated", true],
    [{}, "Ready", false],
  ];
  for (const [fields, state, showMessage] of cases) {
    const view = agentRowView(status("x", fields));
    expect(view.state, state).toBe(state);
    expect(view.showMessage, state).toBe(showMessage);
  }
  expect(agentRowView(status("x", { success: false, configured: true })).icon).toBe("failed");
  expect(agentRowView(status("x", { outdated: true }))).toMatchObject({ icon: "attention", tone: "amber" });
  expect(agentRowView(status("x", { configured: true, trust_required: true }))).toMatchObject({
    icon: "attention",
    tone: "amber",
  });
});
