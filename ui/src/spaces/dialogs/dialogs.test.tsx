import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend } from "@/ipc/testing";
import { parsePaneTree, terminalIds, type Pane } from "@/panes/paneTree";
import { installFakeStore, type FakeStore } from "@/store/fakeStore";
import { initStore } from "@/store/storeCache";
import type { Space } from "../space";
import { useSpaces } from "../useSpaces";
import { EditWorkspaceDialog } from "./EditWorkspaceDialog";
import { WorkspaceManagerDialog } from "./WorkspaceManagerDialog";

const CLAUDE = "claude --dangerously-skip-permissions";
let store: FakeStore;

const terminal = (id: string): Pane => ({ type: "terminal", id });
const split = (id: string, first: Pane, second: Pane): Pane => ({ type: "split", id, direction: "h", ratio: 0.5, first, second });

function Manager() {
  const model = useSpaces();
  return (
    <WorkspaceManagerDialog
      open
      onOpenChange={(open) => !open && document.body.setAttribute("data-manager", "closed")}
      spaces={model.spaces}
      onCreate={model.createSpace}
      onTogglePin={model.togglePin}
      onDelete={model.deleteSpace}
      onUpdate={model.updateSpace}
    />
  );
}

async function openManager(files: Record<string, string> = {}) {
  store = installFakeStore(files);
  await initStore();
  document.body.removeAttribute("data-manager");
  render(<Manager />);
}

const storedSpaces = () => JSON.parse(store.files.get("brambleyard-spaces") ?? "[]") as Space[];
const dialog = (name: string) => screen.getByRole("dialog", { name });
const button = (scope: HTMLElement, name: string) => within(scope).getByRole("button", { name });

const stepButton = (wizard: HTMLElement, title: string) =>
  within(within(wizard).getByRole("navigation", { name: "Steps" })).getByRole("button", { name: new RegExp(title) });

async function openWizard() {
  await userEvent.click(screen.getByRole("button", { name: "New workspace" }));
  return dialog("Create workspace");
}

afterEach(() => store?.backend.uninstall());

describe("creation wizard", () => {
  it("creates a 2 x 2 space with two agents, stored on disk, and closes with the manager", async () => {
    await openManager();
    const wizard = await openWizard();
    expect(button(wizard, "Next")).toBeDisabled();
    await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), "   ");
    expect(button(wizard, "Next")).toBeDisabled();
    expect(stepButton(wizard, "Launch")).toBeDisabled();

    await userEvent.click(within(wizard).getByRole("radio", { name: "Blue" }));
    await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), "Alpha{Enter}");
    expect(within(wizard).getByText("Step 2 of 3")).toBeInTheDocument();
    await userEvent.type(within(wizard).getByRole("textbox", { name: "Project folder" }), "  /work/alpha  ");
    // The preview card and the chip under the field.
    expect(within(wizard).getAllByText("/work/alpha")).toHaveLength(2);
    await userEvent.type(within(wizard).getByRole("textbox", { name: "Project folder" }), "{Enter}");

    expect(within(wizard).getByText("Step 3 of 3")).toBeInTheDocument();
    await userEvent.click(button(wizard, "Grid 2x2"));
    await userEvent.click(button(wizard, "More Codex"));
    await userEvent.click(button(wizard, "More Claude"));
    expect(within(wizard).getByTestId("assigned")).toHaveTextContent("2 / 4");
    await userEvent.type(within(wizard).getByPlaceholderText("https://localhost:3000"), " http://localhost:5173 {Enter}");

    await waitFor(() => expect(document.body).toHaveAttribute("data-manager", "closed"));
    expect(screen.queryByRole("dialog", { name: "Create workspace" })).toBeNull();
    const [space] = storedSpaces();
    expect(space).toMatchObject({ name: "Alpha", hue: 220, pinned: true, defaultUrl: "http://localhost:5173", workdir: "/work/alpha" });
    expect(store.boards).toEqual(new Set([space.id]));
    const ids = terminalIds(parsePaneTree(JSON.parse(store.files.get(`brambleyard-layout-${space.id}`)!))!);
    expect(ids).toHaveLength(4);
    // Catalogue order, whatever order the counters were pressed in.
    expect(JSON.parse(store.files.get(`brambleyard-startup-agents-${space.id}`)!)).toEqual({ [ids[0]]: CLAUDE, [ids[1]]: "codex" });
  });

  it("gives a shrunk grid only the first agents, and stores no agents when none were assigned", async () => {
    await openManager();
    for (const run of [{ name: "Shrunk", agents: true }, { name: "Plain", agents: false }]) {
      const wizard = await openWizard();
      await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), run.name);
      await userEvent.click(stepButton(wizard, "Launch"));
      await userEvent.click(button(wizard, "Side by side"));
      if (run.agents) {
        await userEvent.click(button(wizard, "More Gemini CLI"));
        await userEvent.click(button(wizard, "More Claude"));
        await userEvent.click(button(wizard, "Fewer Cols"));
        expect(within(wizard).getByTestId("assigned")).toHaveTextContent("2 / 1");
        expect(button(wizard, "More Codex")).toBeDisabled();
        expect(button(wizard, "Fewer Cols")).toBeDisabled();
      }
      await userEvent.click(button(wizard, "Create workspace"));
      await waitFor(() => expect(storedSpaces().map((space) => space.name)).toContain(run.name));
    }
    const [shrunk, plain] = storedSpaces();
    const shrunkIds = terminalIds(parsePaneTree(JSON.parse(store.files.get(`brambleyard-layout-${shrunk.id}`)!))!);
    expect(JSON.parse(store.files.get(`brambleyard-startup-agents-${shrunk.id}`)!)).toEqual({ [shrunkIds[0]]: CLAUDE });
    expect(store.files.has(`brambleyard-startup-agents-${plain.id}`)).toBe(false);
    expect(plain.workdir).toBeUndefined();
  });

  it("puts the caret in the name field of the wizard and of the edit dialog, so typing names the space", async () => {
    await openManager({ "brambleyard-spaces": JSON.stringify([{ id: "s1", name: "one", hue: 145, pinned: true }]) });
    const wizard = await openWizard();
    await waitFor(() => expect(within(wizard).getByPlaceholderText("Workspace name...")).toHaveFocus());
    await userEvent.keyboard("Typed{Enter}");
    expect(within(wizard).getByText("Step 2 of 3")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");

    await userEvent.click(within(dialog("Spaces")).getByTitle("Edit workspace"));
    await waitFor(() => expect(within(dialog("Edit workspace")).getByPlaceholderText("Workspace name...")).toHaveFocus());
  });

  it("starts from scratch after every close", async () => {
    await openManager();
    let wizard = await openWizard();
    await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), "Draft{Enter}");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Create workspace" })).toBeNull();
    expect(dialog("Spaces")).toBeInTheDocument();

    wizard = await openWizard();
    expect(within(wizard).getByText("Step 1 of 3")).toBeInTheDocument();
    expect(within(wizard).getByPlaceholderText("Workspace name...")).toHaveValue("");
    expect(within(wizard).getByRole("radio", { name: "Green" })).toBeChecked();
    expect(within(wizard).getByTestId("preview-name")).toHaveTextContent("New workspace");
  });

  it("tells a failed creation in the manager, which stays open", async () => {
    await openManager();
    store.backend.handle("initialize_kanban_board", () => {
      throw "Permission denied (os error 13)";
    });
    const wizard = await openWizard();
    await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), "Beta");
    await userEvent.click(stepButton(wizard, "Launch"));
    await userEvent.click(button(wizard, "Create workspace"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Permission denied (os error 13)");
    expect(screen.queryByRole("dialog", { name: "Create workspace" })).toBeNull();
    expect(document.body).not.toHaveAttribute("data-manager");
    expect(storedSpaces()).toEqual([]);
  });
});

describe("folder picker", () => {
  it("fills the field from the shell's picker and leaves it alone on cancel or failure", async () => {
    await openManager();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const answers: { name: string; answer: () => unknown; field: string }[] = [
      { name: "chosen", answer: () => "/home/ann/proj", field: "/home/ann/proj" },
      { name: "cancelled", answer: () => null, field: "/home/ann/proj" },
      { name: "failed", answer: () => Promise.reject("no portal"), field: "/home/ann/proj" },
    ];
    const wizard = await openWizard();
    await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), "Gamma{Enter}");
    for (const c of answers) {
      store.backend.handle("shell:dialog.open", c.answer);
      await userEvent.click(within(wizard).getByRole("button", { name: "Browse" }));
      await waitFor(() => expect(within(wizard).getByRole("textbox", { name: "Project folder" }), c.name).toHaveValue(c.field));
    }
    expect(store.argsOf("shell:dialog.open")[0]).toEqual({ options: { directory: true, multiple: false } });
    await waitFor(() => expect(error).toHaveBeenCalledWith("[space] folder pick failed", "no portal"));
    error.mockRestore();
  });

  it("is not offered outside the desktop shell", async () => {
    const backend = installFakeBackend({ desktop: false });
    backend.handle("load_all_store", () => []);
    await initStore();
    render(<WorkspaceManagerDialog open onOpenChange={() => {}} spaces={[]} onCreate={async () => ({ ok: true })} onTogglePin={() => {}} onDelete={() => {}} onUpdate={() => {}} />);
    const wizard = await openWizard();
    await userEvent.type(within(wizard).getByPlaceholderText("Workspace name..."), "Delta{Enter}");
    expect(within(wizard).getByRole("textbox", { name: "Project folder" })).toBeInTheDocument();
    expect(within(wizard).queryByRole("button", { name: "Browse" })).toBeNull();
    backend.uninstall();
  });
});

describe("manager rows", () => {
  const spaces: Space[] = [
    { id: "s1", name: "one", hue: 145, pinned: true, workdir: "/work/one" },
    { id: "s2", name: "two", hue: 0, pinned: false },
  ];
  const layout = split("x", terminal("t1"), split("y", terminal("t2"), terminal("t3")));

  it("shows counts, folder, pin state, and deletes at once", async () => {
    await openManager({
      "brambleyard-spaces": JSON.stringify(spaces),
      "brambleyard-layout-s1": JSON.stringify(layout),
      "brambleyard-startup-agents-s1": JSON.stringify({ t1: CLAUDE, t3: "codex" }),
    });
    const manager = dialog("Spaces");
    expect(within(manager).getByText("2 workspaces")).toBeInTheDocument();
    const [one, two] = within(manager).getAllByRole("listitem");
    expect(one).toHaveTextContent("/work/one");
    expect(within(one).getByText("3 panes")).toBeInTheDocument();
    expect(within(one).getByText("2 agents")).toBeInTheDocument();
    expect(two).toHaveTextContent("default shell directory");
    expect(within(two).getByText("1 panes")).toBeInTheDocument();
    expect(within(two).getByText("0 agents")).toBeInTheDocument();
    expect(within(one).getByTitle("Unpin")).toBeInTheDocument();

    await userEvent.click(within(two).getByTitle("Pin to sidebar"));
    expect(storedSpaces().map((space) => space.pinned)).toEqual([true, true]);
    await userEvent.click(within(one).getByTitle("Delete space"));
    await waitFor(() => expect(storedSpaces().map((space) => space.id)).toEqual(["s2"]));
    expect(store.files.has("brambleyard-layout-s1")).toBe(false);
  });

  it("with none, invites to create one", async () => {
    await openManager();
    expect(within(dialog("Spaces")).getByText("No spaces yet")).toBeInTheDocument();
    expect(within(dialog("Spaces")).getByText("0 workspaces")).toBeInTheDocument();
  });
});

describe("edit dialog", () => {
  const layout = split("x", terminal("t1"), terminal("t2"));

  it("saves a trimmed folder and address and rewrites the startup agents", async () => {
    await openManager({
      "brambleyard-spaces": JSON.stringify([{ id: "s1", name: "one", hue: 145, pinned: true, workdir: "/old", defaultUrl: "http://a" }]),
      "brambleyard-layout-s1": JSON.stringify(layout),
      "brambleyard-startup-agents-s1": JSON.stringify({ t1: "codex" }),
    });
    await userEvent.click(within(dialog("Spaces")).getByTitle("Edit workspace"));
    const edit = dialog("Edit workspace");
    expect(within(edit).getByTestId("assigned")).toHaveTextContent("1 / 2");
    expect(within(edit).getByText("1 / 2 assigned")).toBeInTheDocument();
    expect(within(edit).getByTestId("capacity-bar").style.width).toBe("50%");

    const folder = within(edit).getByRole("textbox", { name: "Project folder" });
    await userEvent.clear(folder);
    await userEvent.type(folder, "/work/one ");
    const url = within(edit).getByPlaceholderText("https://localhost:3000");
    await userEvent.clear(url);
    await userEvent.type(url, "   ");
    await userEvent.click(button(edit, "Fewer Codex"));
    await userEvent.click(button(edit, "More pi"));
    await userEvent.click(button(edit, "More Claude"));
    await userEvent.click(button(edit, "Save changes"));

    expect(screen.queryByRole("dialog", { name: "Edit workspace" })).toBeNull();
    const [space] = storedSpaces();
    expect(space.workdir).toBe("/work/one");
    expect(space.defaultUrl).toBeUndefined();
    expect(JSON.parse(store.files.get("brambleyard-startup-agents-s1")!)).toEqual({ t1: CLAUDE, t2: "pi" });
  });

  it("never saves a blank name, and for a space without a layout offers no agents", async () => {
    installFakeStore({});
    await initStore();
    const onSave = vi.fn();
    render(<EditWorkspaceDialog space={{ id: "s9", name: "nine", hue: 30, pinned: false }} open onOpenChange={() => {}} onSave={onSave} />);
    const edit = dialog("Edit workspace");
    expect(within(edit).queryByText("Startup agents")).toBeNull();
    expect(within(edit).getByText("1 panes")).toBeInTheDocument();
    expect(within(edit).getByText("0 / 0 assigned")).toBeInTheDocument();

    const name = within(edit).getByPlaceholderText("Workspace name...");
    await userEvent.clear(name);
    await userEvent.type(name, "  {Enter}");
    expect(button(edit, "Save changes")).toBeDisabled();
    expect(onSave).not.toHaveBeenCalled();
    expect(within(edit).getByTestId("preview-name")).toHaveTextContent("Workspace");
  });
});

describe("icon import", () => {
  const drawn: { width: number; height: number }[] = [];
  beforeEach(() => {
    drawn.length = 0;
    // jsdom decodes no images and has no canvas: stand-ins that report a 1000 x 500 picture.
    vi.stubGlobal(
      "Image",
      class {
        naturalWidth = 1000;
        naturalHeight = 500;
        onload: (() => void) | null = null;
        set src(_url: string) {
          setTimeout(() => this.onload?.(), 0);
        }
      },
    );
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      drawn.push({ width: this.width, height: this.height });
      return { drawImage: () => {} } as unknown as CanvasRenderingContext2D;
    } as never);
    vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockReturnValue("data:image/png;base64,iVBORw0KGgo=");
  });
  afterEach(() => vi.unstubAllGlobals());

  it("draws the picture at most 128 px wide and takes the same file twice in a row", async () => {
    installFakeStore({});
    await initStore();
    const onSave = vi.fn();
    render(<EditWorkspaceDialog space={{ id: "s1", name: "one", hue: 30, pinned: false }} open onOpenChange={() => {}} onSave={onSave} />);
    const edit = dialog("Edit workspace");
    const input = within(edit).getByTestId("icon-file") as HTMLInputElement;
    const file = new File([new Uint8Array([1, 2, 3])], "logo.jpg", { type: "image/jpeg" });

    for (let round = 0; round < 2; round++) {
      await userEvent.upload(input, file);
      expect(input.value).toBe("");
      await waitFor(() => expect(within(edit).getByTitle("Remove icon")).toBeInTheDocument());
      if (round === 0) await userEvent.click(within(edit).getByTitle("Remove icon"));
    }
    expect(drawn).toEqual([
      { width: 128, height: 64 },
      { width: 128, height: 64 },
    ]);
    await act(() => userEvent.click(button(edit, "Save changes")));
    expect(onSave).toHaveBeenCalledWith(expect.objectContaining({ iconDataUrl: "data:image/png;base64,iVBORw0KGgo=" }));
    expect(edit.querySelector("img")).toHaveAttribute("src", "data:image/png;base64,iVBORw0KGgo=");
  });
});
