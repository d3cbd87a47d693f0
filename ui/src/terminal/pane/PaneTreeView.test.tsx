import "../jsdomSupport";
import { StrictMode, useState } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { isSafeSessionId } from "@/agents/agentCatalogue";
import type { FakeBackend } from "@/ipc/testing";
import { installFakeStore, type FakeStore } from "@/store/fakeStore";
import { initStore, storeGet } from "@/store/storeCache";
import { AgentActivityProvider } from "@/panes/AgentActivityContext";
import { beginPaneDrag, currentPaneDragPayload } from "@/panes/paneDragStore";
import type { Pane } from "@/panes/paneTree";
import { usePaneLayout } from "@/panes/usePaneLayout";
import { screenTail } from "../agentDetect";
import { terminalSessions } from "../terminalSession";
import { PaneTreeView } from "./PaneTreeView";
import { TerminalServicesProvider, type TerminalServices } from "./TerminalServices";
import { useEndRemovedSessions } from "./useEndRemovedSessions";

const pair: Pane = {
  type: "split",
  id: "split-1",
  direction: "h",
  ratio: 0.5,
  first: { type: "terminal", id: "a" },
  second: { type: "terminal", id: "b" },
};

const services: TerminalServices = {
  takePendingCommand: () => null,
  getStartupAgent: () => null,
  playCompletionChime: () => {},
  agentCatalogue: [
    { id: "claude", label: "Claude", supported: true, resumeCommand: (id) => (isSafeSessionId(id) ? `claude --resume ${id}` : null) },
    { id: "codex", label: "Codex", supported: true, resumeCommand: (id) => (isSafeSessionId(id) ? `codex resume ${id}` : null) },
    { id: "opencode", label: "opencode", supported: false },
  ],
};

function Workspace() {
  const layout = usePaneLayout("S");
  const [activeId, setActiveId] = useState<string | null>(null);
  const [maximizedId, setMaximizedId] = useState<string | null>(null);
  useEndRemovedSessions(layout.root);
  return (
    <PaneTreeView
      pane={layout.root}
      spaceId="S"
      activeId={activeId}
      maximizedId={maximizedId}
      workdir="/work"
      onActivate={setActiveId}
      onSplit={layout.split}
      onClose={layout.remove}
      onRatio={layout.updateRatio}
      onDragStart={() => {}}
      onMaximize={setMaximizedId}
    />
  );
}

let store: FakeStore;
let backend: FakeBackend;

async function renderWorkspace(sessionsAnswer: () => unknown = () => Promise.reject("not available")) {
  store = installFakeStore({
    "brambleyard-layout-S": JSON.stringify(pair),
    "brambleyard-terminal-title-S-a": JSON.stringify("  build "),
  });
  backend = store.backend;
  for (const command of ["create_pty", "write_pty", "resize_pty", "kill_pty"]) {
    backend.handle(command, () => null);
  }
  backend.handle("list_agent_sessions", sessionsAnswer);
  await initStore();
  render(
    <StrictMode>
      <AgentActivityProvider>
        <TerminalServicesProvider value={services}>
          <Workspace />
        </TerminalServicesProvider>
      </AgentActivityProvider>
    </StrictMode>,
  );
  await waitFor(() => expect(backend.channelIds("create_pty")).toHaveLength(2));
}

const pane = (id: string) => document.querySelector(`[data-pane-id="${id}"]`) as HTMLElement;
const argsOf = (command: string) => store.argsOf(command);

afterEach(() => {
  terminalSessions.forEach((_session, id) => terminalSessions.destroy(id));
  backend.uninstall();
});

test("each pane gets one terminal whose output it shows; closing a pane ends exactly its terminal", async () => {
  await renderWorkspace();
  expect(argsOf("create_pty").map((args) => args.id)).toEqual(["a", "b"]);
  expect(new Set(backend.channelIds("create_pty")).size).toBe(2);

  const channelOf = (id: string) => backend.channelIds("create_pty")[argsOf("create_pty").findIndex((args) => args.id === id)];
  act(() => backend.sendToChannel(channelOf("b"), new TextEncoder().encode("output of b\r\n")));
  await waitFor(() => expect(screenTail(terminalSessions.get("b")!.term.buffer.active)).toContain("output of b"));
  expect(screenTail(terminalSessions.get("a")!.term.buffer.active)).not.toContain("output of b");

  fireEvent.click(within(pane("b")).getByTitle("Split right"));
  await waitFor(() => expect(argsOf("create_pty")).toHaveLength(3));

  fireEvent.click(within(pane("a")).getByTitle("Close"));
  await waitFor(() => expect(argsOf("kill_pty")).toEqual([{ id: "a" }]));
  expect(pane("a")).toBeNull();
  expect(storeGet("brambleyard-terminal-title-S-a")).toBeNull();
  expect(terminalSessions.has("a")).toBe(false);
  expect(terminalSessions.has("b")).toBe(true);
});

test("a pane moved by an agent keeps its terminal", async () => {
  await renderWorkspace();
  const term = terminalSessions.get("a")!.term;
  act(() =>
    backend.emit("ai-control-state-changed", {
      area: "terminals",
      spaceId: "S",
      data: { type: "split", id: "split-2", direction: "v", ratio: 0.5, first: { type: "terminal", id: "b" }, second: { type: "terminal", id: "a" } },
    }),
  );
  await waitFor(() => expect(pane("a")).not.toBeNull());
  expect(terminalSessions.get("a")!.term).toBe(term);
  expect(pane("a").contains(term.element!)).toBe(true);
  expect(argsOf("create_pty")).toHaveLength(2);
  expect(argsOf("kill_pty")).toEqual([]);
});

test("the title is shown trimmed, renamed by the user and set by agents", async () => {
  await renderWorkspace();
  expect(within(pane("a")).getByTitle("Rename terminal")).toHaveTextContent("build");
  expect(within(pane("b")).getByTitle("Rename terminal")).toHaveTextContent("Terminal");

  fireEvent.click(within(pane("b")).getByTitle("Rename terminal"));
  const field = within(pane("b")).getByPlaceholderText("Terminal");
  fireEvent.change(field, { target: { value: "  tests  " } });
  fireEvent.keyDown(field, { key: "Enter" });
  expect(within(pane("b")).getByTitle("Rename terminal")).toHaveTextContent("tests");
  expect(storeGet("brambleyard-terminal-title-S-b")).toBe("tests");

  fireEvent.click(within(pane("b")).getByTitle("Rename terminal"));
  const again = within(pane("b")).getByPlaceholderText("Terminal");
  fireEvent.change(again, { target: { value: "discarded" } });
  fireEvent.keyDown(again, { key: "Escape" });
  expect(storeGet("brambleyard-terminal-title-S-b")).toBe("tests");

  act(() => backend.emit("ai-control-state-changed", { area: "terminalTitle", spaceId: "S", paneId: "b", title: "" }));
  expect(within(pane("b")).getByTitle("Rename terminal")).toHaveTextContent("Terminal");
  expect(storeGet("brambleyard-terminal-title-S-b")).toBeNull();
});

test("the resume menu shows a failed listing as the empty list and unsupported agents without loading", async () => {
  await renderWorkspace();
  fireEvent.click(within(pane("a")).getByTitle("Resume a past agent session"));
  // The menu lives on the body: the header clips what overflows it.
  const menu = await screen.findByRole("menu");
  expect(pane("a").contains(menu)).toBe(false);
  expect(await within(menu).findByText("No saved sessions for this folder.")).toBeInTheDocument();
  expect(argsOf("list_agent_sessions")).toEqual([{ agent: "claude", cwd: "/work", limit: 60 }]);

  fireEvent.click(within(menu).getByText("opencode"));
  expect(within(menu).getByText(/Session history for opencode isn't supported yet\./)).toBeInTheDocument();
  expect(within(menu).getByTitle("Refresh")).toBeDisabled();
  expect(argsOf("list_agent_sessions")).toHaveLength(1);

  // A press outside closes it; one inside does not.
  fireEvent.mouseDown(within(menu).getByText("Resume session"));
  expect(screen.getByRole("menu")).toBeInTheDocument();
  fireEvent.mouseDown(document.body);
  expect(screen.queryByRole("menu")).toBeNull();
});

test("choosing a past session types its resume command; sessions with unsafe ids are not offered", async () => {
  const now = Math.floor(Date.now() / 1000);
  await renderWorkspace(() => [
    { id: "abc-123", agent: "claude", title: "Fix the login bug", cwd: "/work", modified: now - 7200, message_count: 14 },
    { id: "x; rm -rf ~", agent: "claude", title: "Hostile session", cwd: "/work", modified: now - 60, message_count: 1 },
  ]);
  fireEvent.click(within(pane("b")).getByTitle("Resume a past agent session"));
  const row = await screen.findByText("Fix the login bug");
  expect(screen.getByText("2h ago · 14 msg")).toBeInTheDocument();
  expect(screen.queryByText("Hostile session")).toBeNull();
  fireEvent.click(row);
  expect(argsOf("write_pty")).toContainEqual({ id: "b", data: "claude --resume abc-123\r" });
  expect(screen.queryByText("Resume session")).toBeNull();
});

test("drops type quoted paths into the pane they land on", async () => {
  await renderWorkspace();
  const uriList = { getData: (format: string) => (format === "text/uri-list" ? "file:///home/me/$(id)%20shot.png" : "") };
  fireEvent.drop(pane("a"), { dataTransfer: uriList });
  expect(argsOf("write_pty")).toContainEqual({ id: "a", data: "'/home/me/$(id) shot.png'" });

  const original = document.elementFromPoint;
  document.elementFromPoint = () => pane("b").querySelector("[data-testid=terminal-area]");
  try {
    beginPaneDrag("@src/main.ts");
    fireEvent.mouseUp(document.body, { clientX: 5, clientY: 5 });
  } finally {
    document.elementFromPoint = original;
  }
  expect(currentPaneDragPayload()).toBeNull();
  expect(argsOf("write_pty")).toContainEqual({ id: "b", data: "@src/main.ts" });
  expect(argsOf("write_pty").filter((args) => args.data === "@src/main.ts")).toHaveLength(1);
});

test("maximizing hides the other panes until restored", async () => {
  await renderWorkspace();
  fireEvent.click(within(pane("a")).getByTitle("Maximize"));
  expect(pane("b")).toHaveClass("invisible");
  fireEvent.click(within(pane("a")).getByTitle("Restore"));
  expect(pane("b")).not.toHaveClass("invisible");
});
