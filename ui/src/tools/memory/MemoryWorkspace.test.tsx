import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ConfirmProvider } from "@/app/ConfirmProvider";
import { deferred, installFakeBackend, type FakeBackend } from "@/ipc/testing";
import type { TaskContext, UiGraph, UiMemoryStatus, UiNode } from "@/ipc/memory";
import { MemoryWorkspace, type MemoryWorkspaceProps } from "./MemoryWorkspace";

const item = (id: string, kind: string, label: string, extra: Partial<UiNode> = {}): UiNode => ({
  id,
  kind,
  label,
  summary: null,
  freshness: "fresh",
  source: null,
  metadata: {},
  ...extra,
});

const STATUS: UiMemoryStatus = {
  enabled: true,
  state: "ready",
  indexedFiles: 12,
  symbols: 40,
  nodes: 60,
  edges: 70,
  databaseBytes: 1536,
  lastIndexedAt: Date.UTC(2026, 0, 2, 3, 4, 5),
  branch: "main",
  commit: "0123456789abcdef0123",
  message: null,
};

const HIT = item("h1", "symbol", "parseConfig", {
  summary: "function parseConfig(text)",
  source: { path: "src/config.ts", startLine: 14, endLine: 20 },
});
const BARE_HIT = item("h2", "file", "README.md", { source: { path: "README.md", startLine: null, endLine: null } });
const FILE = item("f1", "file", "src/config.ts", { source: { path: "src/config.ts", startLine: null, endLine: null } });
const NEIGHBOUR = item("f2", "file", "src/main.ts");
const GRAPH: UiGraph = { nodes: [FILE, NEIGHBOUR], edges: [{ id: "e1", source: "f1", target: "f2", kind: "imports" }] };
const CONTEXT: TaskContext = {
  constraints: [],
  decisions: [],
  files: [{ path: "src/config.ts", startLine: 14, endLine: 20 }],
  graph: { nodes: [FILE], edges: [] },
  recentChanges: [],
  summary: "1 relevant codebase memory items",
  symbols: [HIT],
  task: "fix config",
};

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend();
  backend.handle("memory_status", () => STATUS);
  backend.handle("memory_search", () => [HIT, BARE_HIT]);
  backend.handle("memory_graph", () => GRAPH);
  backend.handle("memory_context_for_task", () => CONTEXT);
  backend.handle("memory_list_decisions", () => [item("d1", "decision", "Use SQLite", { summary: "One file per space." })]);
  backend.handle("memory_list_handoffs", () => []);
  backend.handle("memory_refresh", () => null);
  backend.handle("memory_clear", () => null);
});

afterEach(() => backend.uninstall());

const calls = (command: string) => backend.calls.filter((call) => call.command === command);
const key = { spaceId: "s1", space_id: "s1", workdir: "/work/p" };

function renderMemory(props: Partial<MemoryWorkspaceProps> = {}) {
  const all: MemoryWorkspaceProps = { spaceId: "s1", workdir: "/work/p", enabled: true, ...props };
  const view = render(
    <ConfirmProvider>
      <MemoryWorkspace {...all} />
    </ConfirmProvider>,
  );
  return {
    ...view,
    update: (next: Partial<MemoryWorkspaceProps>) => {
      Object.assign(all, next);
      view.rerender(
        <ConfirmProvider>
          <MemoryWorkspace {...all} />
        </ConfirmProvider>,
      );
    },
  };
}

const openTab = (name: string) => userEvent.click(screen.getByRole("tab", { name }));
const emitUpdated = () => act(async () => backend.emit("memory-updated", { spaceId: "s1", result: null, error: null }));
const settle = () => act(async () => {});

describe("MemoryWorkspace", () => {
  it("calls nothing and hears nothing while disabled, and stops listening on disable and unmount", async () => {
    const view = renderMemory({ enabled: false });
    await settle();
    await emitUpdated();
    expect(backend.calls).toEqual([]);
    expect(screen.getByTestId("memory-status-text")).toHaveTextContent("ready");

    view.update({ enabled: true });
    await waitFor(() => expect(calls("memory_status")).toHaveLength(1));
    expect(calls("memory_status")[0].args).toEqual(key);
    await emitUpdated();
    await waitFor(() => expect(calls("memory_status")).toHaveLength(2));

    view.update({ enabled: false });
    await emitUpdated();
    expect(calls("memory_status")).toHaveLength(2);

    view.update({ enabled: true });
    await waitFor(() => expect(calls("memory_status")).toHaveLength(3));
    view.unmount();
    await emitUpdated();
    expect(backend.calls).toHaveLength(3);
  });

  it("reloads the status on a change of space or folder", async () => {
    const view = renderMemory();
    await waitFor(() => expect(calls("memory_status")).toHaveLength(1));
    view.update({ workdir: "/work/q" });
    await waitFor(() => expect(calls("memory_status")).toHaveLength(2));
    view.update({ spaceId: "s2" });
    await waitFor(() => expect(calls("memory_status")).toHaveLength(3));
    expect(calls("memory_status").map((call) => [call.args.spaceId, call.args.workdir])).toEqual([
      ["s1", "/work/p"],
      ["s1", "/work/q"],
      ["s2", "/work/q"],
    ]);
  });

  it("loads each tab's content with its own command, and again on updates while the tab shows", async () => {
    renderMemory();
    await waitFor(() => expect(calls("memory_status")).toHaveLength(1));
    const cases: { tab: string; command: string | null; shows: string }[] = [
      { tab: "Search", command: null, shows: "Search the shared codebase memory." },
      { tab: "Context", command: null, shows: "Create a focused context packet instead of scanning the repository." },
      { tab: "Map", command: "memory_graph", shows: "imports" },
      { tab: "Decisions", command: "memory_list_decisions", shows: "Use SQLite" },
      { tab: "Handoffs", command: "memory_list_handoffs", shows: "No agent handoffs recorded yet." },
      { tab: "Status", command: null, shows: "Last indexed:" },
    ];
    for (const c of cases) {
      const before = backend.calls.length;
      await openTab(c.tab);
      expect(await screen.findByText(c.shows, { exact: false }), c.tab).toBeInTheDocument();
      await settle();
      expect(backend.calls.slice(before).map((call) => call.command), c.tab).toEqual(c.command ? [c.command] : []);

      const beforeUpdate = backend.calls.length;
      await emitUpdated();
      await waitFor(() => expect(backend.calls.length).toBeGreaterThan(beforeUpdate));
      await settle();
      expect(backend.calls.slice(beforeUpdate).map((call) => call.command), c.tab).toEqual(
        c.command ? ["memory_status", c.command] : ["memory_status"],
      );
    }
    expect(calls("memory_graph")[0].args).toEqual({
      ...key,
      filters: ["file", "symbol", "decision", "task", "session", "test"],
      focusId: null,
      focus_id: null,
      limit: 50,
    });
  });

  it("shows a note that an agent records while its tab is open", async () => {
    const cases = [
      { tab: "Decisions", command: "memory_list_decisions", label: "Cache the parse", empty: "No architecture decisions recorded yet." },
      { tab: "Handoffs", command: "memory_list_handoffs", label: "codex agent run completed", empty: "No agent handoffs recorded yet." },
    ];
    for (const c of cases) {
      backend.handle(c.command, () => []);
      const view = renderMemory();
      await openTab(c.tab);
      await screen.findByText(c.empty);
      backend.handle(c.command, () => [item("n1", c.tab === "Decisions" ? "decision" : "handoff", c.label)]);
      await emitUpdated();
      expect(await screen.findByText(c.label), c.tab).toBeInTheDocument();
      view.unmount();
    }
  });

  it("searches the trimmed text only, and shows a chosen hit with its path and line", async () => {
    const user = userEvent.setup();
    const pending = deferred<UiNode[]>();
    backend.handle("memory_search", () => pending.promise);
    renderMemory();
    const field = screen.getByPlaceholderText("Search files, symbols, decisions…");
    const button = screen.getByRole("button", { name: "Search" });
    expect(button).toBeDisabled();
    await user.type(field, "   {Enter}");
    expect(button).toBeDisabled();
    expect(calls("memory_search")).toHaveLength(0);

    await user.type(field, " parse {Enter}");
    expect(calls("memory_search").map((call) => call.args)).toEqual([{ ...key, query: "parse", limit: 30 }]);
    await waitFor(() => expect(button).toBeDisabled());
    await act(async () => pending.resolve([HIT, BARE_HIT]));
    expect(button).toBeEnabled();

    const items = screen.getAllByTestId("memory-item");
    expect(items.map((each) => each.textContent)).toEqual([
      "parseConfigsymbolfunction parseConfig(text)src/config.ts:14",
      "README.mdfileREADME.md",
    ]);
    await user.click(items[0]);
    const panel = screen.getByRole("region", { name: "Selected item" });
    expect(within(panel).getByText("symbol · fresh")).toBeInTheDocument();
    expect(within(panel).getByText("src/config.ts:14")).toBeInTheDocument();
    await user.click(within(panel).getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("region", { name: "Selected item" })).toBeNull();
  });

  it("builds a context packet and shows its graph on the map", async () => {
    const user = userEvent.setup();
    backend.handle("memory_graph", () => ({ nodes: [], edges: [] }));
    renderMemory();
    await openTab("Context");
    const build = screen.getByRole("button", { name: "Build context" });
    expect(build).toBeDisabled();
    await user.type(screen.getByPlaceholderText("Describe the task the agent is about to solve…"), "  fix config ");
    const budget = screen.getByLabelText("Token budget");
    expect(budget).toHaveValue(3000);
    await user.clear(budget);
    await user.type(budget, "1500");
    await user.click(build);
    expect(calls("memory_context_for_task").map((call) => call.args)).toEqual([
      { ...key, task: "fix config", tokenBudget: 1500, token_budget: 1500 },
    ]);
    const result = await screen.findByTestId("context-result");
    expect(result).toHaveTextContent("1 relevant codebase memory items");
    expect(result).toHaveTextContent("src/config.ts:14");
  });

  it("shows the status tiles and lines, and rebuilds", async () => {
    const user = userEvent.setup();
    const cases: { status: Partial<UiMemoryStatus>; tiles: string[]; lines: string[] }[] = [
      {
        status: {},
        tiles: ["12", "40", "60", "1.5 KB"],
        lines: ["Branch: main", "Commit: 0123456789ab", `Last indexed: ${new Date(STATUS.lastIndexedAt!).toLocaleString()}`],
      },
      {
        status: { state: "empty", indexedFiles: 0, symbols: 0, nodes: 0, databaseBytes: 0, lastIndexedAt: null, branch: null, commit: null },
        tiles: ["0", "0", "0", "0 B"],
        lines: ["Branch: —", "Commit: —", "Last indexed: Never"],
      },
      {
        status: { indexedFiles: null, symbols: null, nodes: null, databaseBytes: null },
        tiles: ["—", "—", "—", "—"],
        lines: [],
      },
    ];
    for (const c of cases) {
      backend.handle("memory_status", () => ({ ...STATUS, ...c.status }));
      const view = renderMemory();
      await openTab("Status");
      await waitFor(() => expect(calls("memory_status").length).toBeGreaterThan(0));
      for (const [index, label] of ["Files", "Symbols", "Nodes", "Database"].entries()) {
        await waitFor(() => expect(screen.getByTestId(`tile-${label}`)).toHaveTextContent(c.tiles[index]));
      }
      for (const line of c.lines) expect(screen.getByText(line)).toBeInTheDocument();
      view.unmount();
    }

    backend.calls.length = 0;
    const refresh = deferred<null>();
    backend.handle("memory_refresh", () => refresh.promise);
    backend.handle("memory_status", () => ({ ...STATUS, state: "indexing" }));
    renderMemory();
    await openTab("Status");
    await user.click(screen.getByRole("button", { name: "Rebuild" }));
    expect(screen.getByRole("button", { name: "Rebuild" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear" })).toBeDisabled();
    await act(async () => refresh.resolve(null));
    expect(calls("memory_refresh").map((call) => call.args)).toEqual([key]);
    await waitFor(() => expect(screen.getByTestId("memory-status-text")).toHaveTextContent("indexing"));
    expect(calls("memory_status")).toHaveLength(2);
  });

  it("shows the status dot for each state, and command errors unchanged", async () => {
    const cases: { state: string | null; failure: string | null; tone: string; classes: string[]; text: string }[] = [
      { state: "ready", failure: null, tone: "ok", classes: ["bg-green-500"], text: "ready" },
      { state: "empty", failure: null, tone: "ok", classes: ["bg-green-500"], text: "empty" },
      { state: "indexing", failure: null, tone: "indexing", classes: ["bg-amber-500", "animate-pulse"], text: "indexing" },
      { state: null, failure: "Workspace 's1' has no folder", tone: "error", classes: ["bg-red-500"], text: "ready" },
    ];
    for (const c of cases) {
      // Answered only once asked: a view showing no status yet reads "ready" too.
      const answer = deferred<unknown>();
      backend.handle("memory_status", () => answer.promise);
      const asked = calls("memory_status").length;
      const view = renderMemory();
      await waitFor(() => expect(calls("memory_status").length).toBeGreaterThan(asked));
      await act(async () => (c.failure ? answer.reject(c.failure) : answer.resolve({ ...STATUS, state: c.state })));
      await waitFor(() => {
        expect(screen.getByTestId("memory-status-dot")).toHaveAttribute("data-tone", c.tone);
        expect(screen.getByTestId("memory-status-text")).toHaveTextContent(c.text);
      });
      expect(screen.getByTestId("memory-status-dot")).toHaveClass(...c.classes);
      if (c.failure) expect(screen.getByRole("alert")).toHaveTextContent(c.failure);
      else expect(screen.queryByRole("alert")).toBeNull();
      view.unmount();
    }

    // An indexing space with a failing list still pulses amber; the failure stays in the box.
    backend.handle("memory_status", () => ({ ...STATUS, state: "indexing" }));
    backend.handle("memory_list_decisions", () => Promise.reject("database is locked"));
    renderMemory();
    await openTab("Decisions");
    expect(await screen.findByRole("alert")).toHaveTextContent("database is locked");
    expect(screen.getByTestId("memory-status-dot")).toHaveAttribute("data-tone", "indexing");
  });

  it("drops answers that arrive after the space, tab, filter or selection moved on, or after disabling", async () => {
    const user = userEvent.setup();
    // The status of the previous space.
    const pending = new Map<string, ReturnType<typeof deferred<UiMemoryStatus>>>();
    backend.handle("memory_status", (args) => {
      const answer = deferred<UiMemoryStatus>();
      pending.set(args.spaceId as string, answer);
      return answer.promise;
    });
    const view = renderMemory();
    await waitFor(() => expect(pending.has("s1")).toBe(true));
    view.update({ spaceId: "s2" });
    await waitFor(() => expect(pending.has("s2")).toBe(true));
    await act(async () => pending.get("s2")!.resolve({ ...STATUS, state: "empty" }));
    await act(async () => pending.get("s1")!.resolve({ ...STATUS, state: "indexing" }));
    expect(screen.getByTestId("memory-status-text")).toHaveTextContent("empty");

    // A status answer after the view was disabled.
    pending.clear();
    await emitUpdated();
    await waitFor(() => expect(pending.has("s2")).toBe(true));
    view.update({ enabled: false });
    await act(async () => pending.get("s2")!.resolve({ ...STATUS, state: "indexing" }));
    expect(screen.getByTestId("memory-status-text")).toHaveTextContent("empty");
    view.update({ enabled: true });
    await act(async () => pending.get("s2")!.resolve({ ...STATUS, state: "ready" }));

    // A graph for the previous filter, and one for the previous selection.
    const graphs: { filters: unknown; focusId: unknown; answer: ReturnType<typeof deferred<UiGraph>> }[] = [];
    backend.handle("memory_graph", (args) => {
      const answer = deferred<UiGraph>();
      graphs.push({ filters: args.filters, focusId: args.focusId, answer });
      return answer.promise;
    });
    await openTab("Map");
    await waitFor(() => expect(graphs).toHaveLength(1));
    await user.click(screen.getByRole("button", { name: "test" }));
    await waitFor(() => expect(graphs).toHaveLength(2));
    expect(graphs[1].filters).toEqual(["file", "symbol", "decision", "task", "session"]);
    await act(async () => graphs[1].answer.resolve(GRAPH));
    await act(async () => graphs[0].answer.resolve({ nodes: [item("x", "file", "stale answer")], edges: [] }));
    expect(screen.queryByText("stale answer")).toBeNull();
    await user.click(screen.getByRole("button", { name: "src/config.ts" }));
    await waitFor(() => expect(graphs).toHaveLength(3));
    expect(graphs[2].focusId).toBe("f1");
    // The selection is closed before its answer comes back.
    await user.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(graphs).toHaveLength(4));
    await act(async () => graphs[3].answer.resolve(GRAPH));
    await act(async () => graphs[2].answer.resolve({ nodes: [item("y", "file", "focused answer")], edges: [] }));
    expect(screen.queryByText("focused answer")).toBeNull();
    expect(screen.getByText("src/main.ts")).toBeInTheDocument();

    // A list for the previous tab.
    const lists = deferred<UiNode[]>();
    let listCalls = 0;
    backend.handle("memory_list_decisions", () => (listCalls++ === 0 ? lists.promise : []));
    await openTab("Decisions");
    await openTab("Handoffs");
    await act(async () => lists.resolve([item("d9", "decision", "late decision")]));
    await openTab("Decisions");
    expect(await screen.findByText("No architecture decisions recorded yet.")).toBeInTheDocument();
    expect(screen.queryByText("late decision")).toBeNull();
  });

  it("reloads the map around a selected node and shows its neighbours", async () => {
    const user = userEvent.setup();
    backend.handle("memory_graph", (args) =>
      args.focusId === "f1" ? GRAPH : { nodes: [FILE, item("other", "symbol", "unrelated")], edges: [] },
    );
    renderMemory();
    await openTab("Map");
    await user.click(await screen.findByRole("button", { name: "src/config.ts" }));
    expect(await screen.findByRole("button", { name: "src/main.ts" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "unrelated" })).toBeNull();
    expect(screen.getByRole("button", { name: "src/config.ts" })).toHaveAttribute("aria-pressed", "true");
    expect(calls("memory_graph").at(-1)!.args).toMatchObject({ focusId: "f1", focus_id: "f1" });
  });

  it("asks before clearing, then empties the results, the map and the context", async () => {
    const user = userEvent.setup();
    renderMemory();
    await user.type(screen.getByPlaceholderText("Search files, symbols, decisions…"), "parse{Enter}");
    expect(await screen.findAllByTestId("memory-item")).toHaveLength(2);
    await openTab("Context");
    await user.type(screen.getByPlaceholderText("Describe the task the agent is about to solve…"), "fix config");
    await user.click(screen.getByRole("button", { name: "Build context" }));
    await screen.findByTestId("context-result");
    await openTab("Status");

    await user.click(screen.getByRole("button", { name: "Clear" }));
    const dialog = await screen.findByRole("dialog", { name: "Clear memory index" });
    expect(dialog).toHaveTextContent("Clear the complete memory index for this workspace? This cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(calls("memory_clear")).toHaveLength(0);

    const statusLoads = calls("memory_status").length;
    await user.click(screen.getByRole("button", { name: "Clear" }));
    await user.click(within(await screen.findByRole("dialog", { name: "Clear memory index" })).getByRole("button", { name: "Clear" }));
    await waitFor(() => expect(calls("memory_status").length).toBe(statusLoads + 1));
    expect(calls("memory_clear").map((call) => call.args)).toEqual([key]);

    backend.handle("memory_graph", () => new Promise(() => {}));
    await openTab("Map");
    expect(screen.getByText("No graph data yet.")).toBeInTheDocument();
    await openTab("Context");
    expect(screen.getByText("Create a focused context packet instead of scanning the repository.")).toBeInTheDocument();
    await openTab("Search");
    expect(screen.getByText("Search the shared codebase memory.")).toBeInTheDocument();
  });
});
