import { ConfirmProvider } from "@/app/ConfirmProvider";
import "@/terminal/jsdomSupport";
import { StrictMode } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { AgentActivityProvider } from "@/panes/AgentActivityContext";
import { currentPaneDragPayload } from "@/panes/paneDragStore";
import { parsePaneTree, terminalIds, type Pane } from "@/panes/paneTree";
import { installFakeStore, type FakeStore } from "@/store/fakeStore";
import { initStore, storeGet } from "@/store/storeCache";
import { terminalSessions } from "@/terminal/terminalSession";
import { WorkspaceView, type WorkspaceViewProps } from "./WorkspaceView";

const pair: Pane = {
  type: "split",
  id: "split-1",
  direction: "h",
  ratio: 0.5,
  first: { type: "terminal", id: "a" },
  second: { type: "terminal", id: "b" },
};

let store: FakeStore;

async function setUp(files: Record<string, string> = {}, listings: Record<string, unknown> = {}) {
  store = installFakeStore({ "brambleyard-layout-S": JSON.stringify(pair), ...files });
  for (const command of ["create_pty", "write_pty", "resize_pty", "kill_pty", "memory_ensure_index"]) {
    store.backend.handle(command, () => null);
  }
  store.backend.handle("list_agent_skills", () => []);
  store.backend.handle("read_dir", ({ path }) => {
    const listing = listings[path as string];
    if (listing === undefined) throw "No such file or directory (os error 2)";
    return listing;
  });
  await initStore();
}

function view(props: Partial<WorkspaceViewProps> = {}) {
  return (
    <StrictMode>
      <ConfirmProvider>
        <AgentActivityProvider>
          <WorkspaceView spaceId="S" workdir="/work/proj" {...props} />
        </AgentActivityProvider>
      </ConfirmProvider>
    </StrictMode>
  );
}

async function renderView(props: Partial<WorkspaceViewProps> = {}) {
  const result = render(view(props));
  await waitFor(() => expect(store.argsOf("create_pty").length).toBeGreaterThan(0));
  return result;
}

const pane = (id: string) => document.querySelector(`[data-pane-id="${id}"]`) as HTMLElement | null;
// An agent's tree without the active pane "a": no pane is active afterwards.
const dropActivePane = () =>
  act(() => store.backend.emit("ai-control-state-changed", { area: "terminals", spaceId: "S", data: { type: "terminal", id: "b" } }));

const layoutIds = () => terminalIds(parsePaneTree(storeGet("brambleyard-layout-S"))!);
const writes = () => store.argsOf("write_pty");
const pressMaximize = (init: KeyboardEventInit = {}) =>
  fireEvent.keyDown(window, { key: "Enter", code: "Enter", ctrlKey: true, shiftKey: true, ...init });

async function chooseNewTerminal(label: string) {
  await userEvent.click(screen.getByRole("button", { name: "New terminal or agent" }));
  await userEvent.click(await screen.findByRole("menuitem", { name: label }));
}

afterEach(() => {
  terminalSessions.forEach((_session, id) => terminalSessions.destroy(id));
  store.backend.uninstall();
});

// Menus and new panes render the whole view several times: a loaded machine needs more than the
// default budget.
describe("New terminal", { timeout: 60_000 }, () => {
  it("lists the launch options with a separator after the plain terminal", async () => {
    await setUp();
    await renderView();
    await userEvent.click(screen.getByRole("button", { name: "New terminal or agent" }));
    const menu = await screen.findByRole("menu");
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual([
      "Terminal",
      "Claude",
      "Codex",
      "pi",
      "Droid",
      "opencode",
      "Gemini CLI",
    ]);
    expect(menu.querySelectorAll("[data-slot=dropdown-menu-separator]")).toHaveLength(1);
    expect(menu.firstElementChild?.nextElementSibling).toHaveAttribute("data-slot", "dropdown-menu-separator");
  });

  it("splits the active pane, or the last one when none is active, and types the agent's command", async () => {
    await setUp();
    await renderView();

    await chooseNewTerminal("Claude");
    const [, claude] = layoutIds();
    expect(layoutIds()).toEqual(["a", claude, "b"]);
    await waitFor(() => expect(writes()).toContainEqual({ id: claude, data: "clear; claude --dangerously-skip-permissions\r" }));

    // The new pane became active, so the next one splits it.
    await chooseNewTerminal("Terminal");
    const plain = layoutIds()[2];
    expect(layoutIds()).toEqual(["a", claude, plain, "b"]);
    await waitFor(() => expect(store.argsOf("create_pty").map((args) => args.id)).toContain(plain));
    expect(writes().filter((args) => args.id === plain)).toEqual([]);

    // Closing the active pane makes the one in its place active: here "b", which is split.
    fireEvent.click(within(pane(plain)!).getByTitle("Close"));
    await chooseNewTerminal("Codex");
    const codex = layoutIds()[3];
    expect(layoutIds()).toEqual(["a", claude, "b", codex]);
    await waitFor(() => expect(writes()).toContainEqual({ id: codex, data: "clear; codex\r" }));
  });
});

describe("maximize shortcut", () => {
  it("maximizes the active pane and restores it; other keys do nothing", async () => {
    await setUp();
    await renderView();
    const cases: { name: string; init: KeyboardEventInit; maximized: boolean }[] = [
      { name: "with Alt", init: { altKey: true }, maximized: false },
      { name: "numpad Enter", init: { code: "NumpadEnter" }, maximized: false },
      { name: "without Shift", init: { shiftKey: false }, maximized: false },
      { name: "Ctrl", init: {}, maximized: true },
      { name: "Ctrl again restores", init: {}, maximized: false },
      { name: "Cmd", init: { ctrlKey: false, metaKey: true }, maximized: true },
    ];
    for (const c of cases) {
      pressMaximize(c.init);
      expect(pane("b")!.classList.contains("invisible"), c.name).toBe(c.maximized);
      expect(within(pane("a")!).queryByTitle("Restore") !== null, c.name).toBe(c.maximized);
    }
  });

  it("is off in an inactive view and with no active pane", async () => {
    await setUp();
    const { rerender } = await renderView({ isActive: false });
    pressMaximize();
    expect(pane("b")).not.toHaveClass("invisible");

    rerender(view({ isActive: true }));
    dropActivePane();
    await waitFor(() => expect(pane("a")).toBeNull());
    pressMaximize();
    expect(within(pane("b")!).queryByTitle("Restore")).toBeNull();
  });

  it("shows the remaining panes when the maximized one is closed", async () => {
    await setUp({
      "brambleyard-layout-S": JSON.stringify({ ...pair, second: { ...pair, id: "split-2", first: { type: "terminal", id: "b" }, second: { type: "terminal", id: "c" } } }),
    });
    await renderView();
    fireEvent.mouseDown(pane("b")!);
    pressMaximize();
    expect(pane("c")).toHaveClass("invisible");
    fireEvent.click(within(pane("b")!).getByTitle("Close"));
    await waitFor(() => expect(pane("b")).toBeNull());
    expect(pane("a")).not.toHaveClass("invisible");
    expect(pane("c")).not.toHaveClass("invisible");
  });
});

it("gives the keyboard back to the active pane's terminal after its header's maximize, restore and splits", async () => {
  await setUp();
  await renderView();
  await waitFor(() => expect(terminalSessions.has("b")).toBe(true));
  const typing = (id: string) => pane(id)?.contains(document.activeElement) && document.activeElement?.tagName === "TEXTAREA";
  // Each button is clicked as a hand does: the press activates its pane and may take the focus.
  const cases = [
    { name: "maximize b", pane: "b", button: "Maximize", typing: "b" },
    { name: "restore b", pane: "b", button: "Restore", typing: "b" },
    { name: "split a right", pane: "a", button: "Split right", typing: "a" },
    { name: "split b down", pane: "b", button: "Split down", typing: "b" },
  ];
  for (const c of cases) {
    (document.activeElement as HTMLElement | null)?.blur();
    await userEvent.click(within(pane(c.pane)!).getByRole("button", { name: c.button }));
    await waitFor(() => expect(typing(c.typing), c.name).toBe(true));
  }
  expect(layoutIds()).toHaveLength(4);
});

it("moves a pane dragged by its header to the drop zone under the pointer", async () => {
  await setUp();
  await renderView();
  const original = document.elementFromPoint;
  const target = pane("b")!;
  target.getBoundingClientRect = () => ({ left: 100, top: 0, width: 100, height: 100, right: 200, bottom: 100, x: 100, y: 0, toJSON: () => ({}) });
  document.elementFromPoint = (x) => (x >= 100 ? target.querySelector("[data-testid=terminal-area]") : pane("a"));
  try {
    fireEvent.mouseDown(within(pane("a")!).getByTitle("Rename terminal").parentElement!, { button: 0 });
    expect(document.body.style.cursor).toBe("grabbing");
    fireEvent.mouseMove(window, { clientX: 50, clientY: 50 });
    fireEvent.mouseMove(window, { clientX: 150, clientY: 90 });
    fireEvent.mouseUp(window, { clientX: 150, clientY: 90 });
  } finally {
    document.elementFromPoint = original;
  }
  // Dropped on the bottom quarter of "b": a vertical split with "b" above "a".
  const tree = parsePaneTree(storeGet("brambleyard-layout-S"));
  expect(tree).toMatchObject({ type: "split", direction: "v", first: { id: "b" }, second: { id: "a" } });
  expect(document.body.style.cursor).toBe("");
  expect(store.argsOf("kill_pty")).toEqual([]);
});

describe("session clean-up", () => {
  it("ends exactly the sessions of panes that leave the layout, and none on a remount", async () => {
    await setUp();
    const first = await renderView();
    expect(store.argsOf("create_pty").map((args) => args.id)).toEqual(["a", "b"]);

    first.unmount();
    await renderView();
    expect(store.argsOf("kill_pty")).toEqual([]);
    expect(store.argsOf("create_pty")).toHaveLength(2);

    fireEvent.click(within(pane("b")!).getByTitle("Close"));
    await waitFor(() => expect(store.argsOf("kill_pty")).toEqual([{ id: "b" }]));
    expect(terminalSessions.has("a")).toBe(true);

    // A tree announced by an agent that drops "a" for a new pane ends "a" only.
    act(() =>
      store.backend.emit("ai-control-state-changed", { area: "terminals", spaceId: "S", data: { type: "terminal", id: "n" } }),
    );
    await waitFor(() => expect(store.argsOf("kill_pty")).toEqual([{ id: "b" }, { id: "a" }]));
    expect(terminalSessions.has("n")).toBe(true);
  });
});

describe("file tree", () => {
  const listings = {
    "/work/proj": [
      { name: "src", path: "/work/proj/src", is_dir: true },
      { name: "locked", path: "/work/proj/locked", is_dir: true },
      { name: "README.md", path: "/work/proj/README.md", is_dir: false },
      { name: "odd\nname.txt", path: "/work/proj/odd\nname.txt", is_dir: false },
    ],
    "/work/proj/src": [{ name: "main.ts", path: "/work/proj/src/main.ts", is_dir: false }],
  };

  async function showFiles(props: Partial<WorkspaceViewProps> = {}) {
    await setUp({}, listings);
    await renderView(props);
    fireEvent.click(screen.getByRole("button", { name: "Show files" }));
    return screen.getByRole("tree", { name: "Files" });
  }

  it("types @path into the active pane; a folder only toggles", async () => {
    const tree = await showFiles();
    expect(screen.getByText("proj")).toBeInTheDocument();
    fireEvent.click(await within(tree).findByText("README.md"));
    expect(writes()).toEqual([{ id: "a", data: "@README.md" }]);

    fireEvent.click(within(tree).getByText("src"));
    fireEvent.click(await within(tree).findByText("main.ts"));
    expect(writes()).toEqual([
      { id: "a", data: "@README.md" },
      { id: "a", data: "@src/main.ts" },
    ]);
    fireEvent.click(within(tree).getByText("src"));
    expect(within(tree).queryByText("main.ts")).toBeNull();
    // The folder is listed once and kept.
    expect(store.argsOf("read_dir").filter((args) => args.path === "/work/proj/src")).toHaveLength(1);

    // Names come from the disk: a line feed in one must not press Enter.
    fireEvent.click(within(tree).getByText(/odd/));
    expect(writes().at(-1)).toEqual({ id: "a", data: "@odd name.txt" });

    fireEvent.click(within(tree).getByText("locked"));
    expect(await within(tree).findByText("empty")).toBeInTheDocument();
  });

  it("copies to the clipboard when no pane is active", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const tree = await showFiles();
    dropActivePane();
    await waitFor(() => expect(pane("a")).toBeNull());
    fireEvent.click(await within(tree).findByText("README.md"));
    expect(writeText).toHaveBeenCalledWith("@README.md");
    expect(writes()).toEqual([]);
  });

  it("closing the only pane makes the fresh one in its place active, with the keyboard focus", async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await setUp({ "brambleyard-layout-S": JSON.stringify({ type: "terminal", id: "a" }) }, listings);
    await renderView();
    fireEvent.click(screen.getByRole("button", { name: "Show files" }));
    const tree = screen.getByRole("tree", { name: "Files" });
    fireEvent.click(within(pane("a")!).getByTitle("Close"));
    await waitFor(() => expect(pane("a")).toBeNull());
    const [fresh] = layoutIds();
    await waitFor(() => expect(store.argsOf("create_pty").map((args) => args.id)).toContain(fresh));
    await waitFor(() => expect(pane(fresh)!.contains(document.activeElement)).toBe(true));
    fireEvent.click(await within(tree).findByText("README.md"));
    expect(writes()).toEqual([{ id: fresh, data: "@README.md" }]);
    expect(writeText).not.toHaveBeenCalled();
  });

  it("drags a row past 5 px as a pane drag and swallows the click that follows", async () => {
    const tree = await showFiles();
    const src = await within(tree).findByRole("treeitem", { name: "src" });
    const cases = [
      { name: "a small wobble is a click", move: 5, dragged: false, expanded: "true" },
      { name: "a real drag", move: 6, dragged: true, expanded: "true" },
      { name: "a click after the drag toggles again", move: 0, dragged: false, expanded: "false" },
    ];
    for (const c of cases) {
      fireEvent.mouseDown(src, { button: 0, clientX: 10, clientY: 10 });
      fireEvent.mouseMove(window, { clientX: 10 + c.move, clientY: 10 });
      expect(currentPaneDragPayload(), c.name).toBe(c.dragged ? "@src/" : null);
      expect(document.body.style.cursor, c.name).toBe(c.dragged ? "copy" : "");
      fireEvent.mouseUp(window, { clientX: 10 + c.move, clientY: 10 });
      expect(document.body.style.cursor, c.name).toBe("");
      fireEvent.click(src);
      expect(src, c.name).toHaveAttribute("aria-expanded", c.expanded);
      await waitFor(() => expect(currentPaneDragPayload()).toBeNull());
    }
    expect(writes()).toEqual([]);
  });

  it("shows a root that cannot be listed as its error, and a space without a folder as such", async () => {
    await setUp({}, {});
    const { rerender } = await renderView({ workdir: "/gone" });
    fireEvent.click(screen.getByRole("button", { name: "Show files" }));
    expect(await screen.findByText("No such file or directory (os error 2)")).toBeInTheDocument();
    rerender(view({ workdir: undefined }));
    expect(screen.getByText("No working directory set for this workspace.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Hide files" })).toBeInTheDocument();
  });
});

describe("tool panel", () => {
  it("opens, keeps loaded tools, stores its settings and reports its inset", async () => {
    await setUp({ "brambleyard-tools-sidebar-width": "100" });
    const insets: number[] = [];
    await renderView({ onToolPanelInsetChange: (inset) => insets.push(inset) });
    expect(screen.getByRole("complementary", { name: "Tools", hidden: true })).toHaveClass("hidden");
    expect(insets.at(-1)).toBe(6);

    fireEvent.click(screen.getByRole("button", { name: "Show panel" }));
    expect(insets.at(-1)).toBe(366);
    const panelOf = (label: string) => screen.queryByRole("tabpanel", { name: label, hidden: true });
    expect(panelOf("Browser")).not.toBeNull();
    expect(panelOf("Skills")).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: "Skills" }));
    expect(await within(panelOf("Skills")!).findByText("Agent skills")).toBeInTheDocument();
    await waitFor(() => expect(store.argsOf("list_agent_skills")).toContainEqual({ projectPath: "/work/proj" }));
    expect(store.files.get("brambleyard-tools-sidebar-open")).toBe("true");
    expect(store.files.get("brambleyard-tools-sidebar-tool")).toBe('"skills"');
    expect(store.files.get("brambleyard-tools-sidebar-width")).toBe("360");

    fireEvent.click(screen.getByRole("button", { name: "Hide panel" }));
    expect(insets.at(-1)).toBe(6);
    fireEvent.click(screen.getByRole("button", { name: "Show panel" }));
    // Both views were kept; only the selected one shows.
    expect(panelOf("Browser")).toHaveClass("hidden");
    expect(panelOf("Skills")).not.toHaveClass("hidden");
    expect(panelOf("Editor")).toBeNull();

    // A built view arrives on demand and is handed the space's folder.
    fireEvent.click(screen.getByRole("tab", { name: "Git" }));
    await waitFor(() => expect(within(panelOf("Git")!).queryByText("Loading tool…")).toBeNull());
    expect(within(panelOf("Git")!).queryByText("No project folder selected")).toBeNull();
    await waitFor(() => expect(store.backend.calls.some((call) => call.command.startsWith("git_"))).toBe(true));
  });

  it("follows the edge drag and the window size through the width rule", async () => {
    await setUp({ "brambleyard-tools-sidebar-open": "true" });
    window.innerWidth = 1280;
    await renderView();
    const panel = screen.getByRole("complementary", { name: "Tools" });
    expect(panel.style.width).toBe("560px");
    expect(screen.getByRole("button", { name: "Hide panel" }).style.right).toBe("566px");

    fireEvent.mouseDown(screen.getByRole("separator", { name: "Resize tool panel" }));
    const drags = [
      { x: 580, width: 700 },
      { x: 1100, width: 360 },
      // The panes keep 520 px of the window.
      { x: 10, width: 760 },
    ];
    for (const c of drags) {
      fireEvent.mouseMove(window, { clientX: c.x });
      expect(panel.style.width, `x ${c.x}`).toBe(`${c.width}px`);
      expect(store.files.get("brambleyard-tools-sidebar-width")).toBe(String(c.width));
    }
    fireEvent.mouseUp(window);
    fireEvent.mouseMove(window, { clientX: 580 });
    expect(panel.style.width).toBe("760px");

    // A narrower window shows less of the chosen width and keeps it: it comes back as the
    // window grows again.
    const windows = [
      { window: 800, width: 360 },
      { window: 1100, width: 580 },
      { window: 1280, width: 760 },
    ];
    for (const c of windows) {
      window.innerWidth = c.window;
      act(() => {
        window.dispatchEvent(new Event("resize"));
      });
      expect(panel.style.width, `window ${c.window}`).toBe(`${c.width}px`);
      expect(store.files.get("brambleyard-tools-sidebar-width")).toBe("760");
    }
    window.innerWidth = 1024;
  });
});

it("asks for memory indexing while active with a folder", async () => {
  await setUp();
  const { rerender } = await renderView({ isActive: false });
  expect(store.argsOf("memory_ensure_index")).toEqual([]);
  rerender(view({ isActive: true }));
  await waitFor(() => expect(store.argsOf("memory_ensure_index")).toContainEqual({ spaceId: "S", workdir: "/work/proj" }));
});
