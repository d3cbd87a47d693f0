import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { EditorView } from "@codemirror/view";
import type { ConfirmOptions } from "@/app/ConfirmProvider";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { EditorWorkspace } from "./EditorWorkspace";

const ROOT = "/proj";
const FILES: Record<string, string> = {
  "/proj/main.ts": "let a = 1;\r\nlet b = 2;\r\n",
  "/proj/notes.md": "# Notes\n",
};

// jsdom has no layout; the editor measures text ranges.
beforeAll(() => {
  const empty = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getClientRects ??= empty;
  Range.prototype.getBoundingClientRect ??= () => new DOMRect();
});

let backend: FakeBackend;
let writes: { path: string; content: string }[];
// The files as they are on the fake disk now.
let disk: Record<string, string>;
let asked: ConfirmOptions[];
let overwrite: boolean;
const confirm = async (options: ConfirmOptions) => {
  asked.push(options);
  return overwrite;
};

beforeEach(() => {
  backend = installFakeBackend();
  writes = [];
  disk = { ...FILES };
  asked = [];
  overwrite = false;
  backend.handle("read_dir", (args) =>
    args.path === ROOT
      ? [
          { name: "src", path: "/proj/src", is_dir: true },
          { name: "main.ts", path: "/proj/main.ts", is_dir: false },
          { name: "notes.md", path: "/proj/notes.md", is_dir: false },
        ]
      : [{ name: "deep.rs", path: "/proj/src/deep.rs", is_dir: false }],
  );
  backend.handle("read_file", (args) => disk[args.path as string]);
  backend.handle("write_file", (args) => {
    writes.push({ path: args.path as string, content: args.content as string });
    disk[args.path as string] = args.content as string;
    return null;
  });
});

afterEach(() => backend.uninstall());

function editorView(): EditorView {
  const content = document.querySelector(".cm-content");
  const view = content && EditorView.findFromDOM(content as HTMLElement);
  if (!view) throw new Error("no editor");
  return view;
}

function typeAtEnd(text: string) {
  const view = editorView();
  const end = view.state.doc.length;
  act(() => view.dispatch({ changes: { from: end, insert: text }, selection: { anchor: end + text.length } }));
}

function pressSave() {
  const view = editorView();
  act(() => {
    view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "s", code: "KeyS", ctrlKey: true, bubbles: true }));
  });
}

describe("EditorWorkspace", () => {
  it("without a folder says so", () => {
    render(<EditorWorkspace confirm={confirm} />);
    expect(screen.getByText("No working directory set for this workspace.")).toBeInTheDocument();
  });

  it("opens a file from the tree, marks edits and saves CRLF text with Ctrl+S", async () => {
    const user = userEvent.setup();
    render(<EditorWorkspace workdir={ROOT} confirm={confirm} />);
    expect(screen.getByText("Click a file to open it")).toBeInTheDocument();
    await user.click(await screen.findByText("main.ts"));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("let a = 1;"));
    expect(screen.getByText("TypeScript")).toBeInTheDocument();
    expect(screen.queryByText("unsaved — Ctrl+S to save")).not.toBeInTheDocument();

    typeAtEnd("let c = 3;\n");
    expect(screen.getByText("unsaved — Ctrl+S to save")).toBeInTheDocument();
    expect(screen.getByText(/^Ln 4, Col 1$/)).toBeInTheDocument();

    pressSave();
    await waitFor(() => expect(writes).toHaveLength(1));
    expect(writes[0]).toEqual({ path: "/proj/main.ts", content: "let a = 1;\r\nlet b = 2;\r\nlet c = 3;\r\n" });
    await waitFor(() => expect(screen.queryByText("unsaved — Ctrl+S to save")).not.toBeInTheDocument());
    expect(asked).toEqual([]);
  });

  it("asks before a save overwrites a file changed on disk, and cancel writes nothing", async () => {
    const user = userEvent.setup();
    render(<EditorWorkspace workdir={ROOT} confirm={confirm} />);
    await user.click(await screen.findByText("notes.md"));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("# Notes"));
    typeAtEnd("mine");
    disk["/proj/notes.md"] = "# Notes\ntheirs\n";

    pressSave();
    await waitFor(() => expect(asked).toHaveLength(1));
    expect(asked[0]).toMatchObject({ title: "notes.md changed on disk", confirmLabel: "Overwrite" });
    await act(async () => {});
    expect(writes).toEqual([]);
    expect(disk["/proj/notes.md"]).toBe("# Notes\ntheirs\n");
    expect(screen.getByText("unsaved — Ctrl+S to save")).toBeInTheDocument();

    overwrite = true;
    pressSave();
    await waitFor(() => expect(writes).toEqual([{ path: "/proj/notes.md", content: "# Notes\nmine" }]));
    expect(asked).toHaveLength(2);
    await waitFor(() => expect(screen.queryByText("unsaved — Ctrl+S to save")).not.toBeInTheDocument());
    // What was saved is now the tab's text on disk: the next save asks nothing.
    typeAtEnd("!");
    pressSave();
    await waitFor(() => expect(writes).toHaveLength(2));
    expect(asked).toHaveLength(2);
  });

  it("keeps the tab modified when typing went on during the write, or when the write failed", async () => {
    const user = userEvent.setup();
    let finishWrite: (() => void) | null = null;
    backend.handle(
      "write_file",
      (args) =>
        new Promise<null>(
          (resolve) =>
            (finishWrite = () => {
              disk[args.path as string] = args.content as string;
              resolve(null);
            }),
        ),
    );
    render(<EditorWorkspace workdir={ROOT} confirm={confirm} />);
    await user.click(await screen.findByText("notes.md"));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("# Notes"));

    typeAtEnd("one");
    pressSave();
    await waitFor(() => expect(finishWrite).not.toBeNull());
    typeAtEnd(" two");
    act(() => finishWrite!());
    await act(async () => {});
    expect(screen.getByText("unsaved — Ctrl+S to save")).toBeInTheDocument();
    // The written text is now the saved one: removing " two" again leaves nothing unsaved.
    const view = editorView();
    act(() => view.dispatch({ changes: { from: view.state.doc.length - 4, to: view.state.doc.length } }));
    expect(screen.queryByText("unsaved — Ctrl+S to save")).not.toBeInTheDocument();
    typeAtEnd(" three");

    backend.handle("write_file", () => Promise.reject("No such file or directory (os error 2)"));
    pressSave();
    await act(async () => {});
    expect(screen.getByText("unsaved — Ctrl+S to save")).toBeInTheDocument();
  });

  it("keeps unsaved edits across tab switches; closing the active tab activates the last", async () => {
    const user = userEvent.setup();
    render(<EditorWorkspace workdir={ROOT} confirm={confirm} />);
    await user.click(await screen.findByText("main.ts"));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("let a"));
    typeAtEnd("// kept");
    await user.click(screen.getAllByText("notes.md")[0]);
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("# Notes"));
    expect(screen.getByText("Markdown")).toBeInTheDocument();

    // The tab strip: main.ts then notes.md; re-opening main.ts reads nothing again.
    const reads = backend.calls.filter((call) => call.command === "read_file").length;
    await user.click(screen.getAllByText("main.ts")[0]);
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("// kept"));
    expect(backend.calls.filter((call) => call.command === "read_file")).toHaveLength(reads);

    await user.click(screen.getByRole("button", { name: "Close main.ts" }));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toContain("# Notes"));
    await user.click(screen.getByRole("button", { name: "Close notes.md" }));
    expect(screen.getByText("Select a file from the tree")).toBeInTheDocument();
  });

  it("searches after the text settles and shows hits in place of the tree", async () => {
    const user = userEvent.setup();
    backend.handle("search_files", (args) =>
      args.query === "deep" ? [{ name: "deep.rs", path: "/proj/src/deep.rs", rel: "src/deep.rs" }] : [],
    );
    render(<EditorWorkspace workdir={ROOT} confirm={confirm} />);
    await screen.findByText("main.ts");
    await user.type(screen.getByPlaceholderText("Search files…"), " deep ");
    expect(await screen.findByText("src/deep.rs")).toBeInTheDocument();
    const searches = backend.calls.filter((call) => call.command === "search_files");
    expect(searches.map((call) => call.args)).toEqual([{ root: ROOT, query: "deep", limit: 200 }]);

    await user.type(screen.getByPlaceholderText("Search files…"), "zzz");
    expect(await screen.findByText("No matching files")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Clear" }));
    expect(screen.getByText("main.ts")).toBeInTheDocument();
    expect(screen.getByPlaceholderText("Search files…")).toHaveFocus();
  });

  it("lists a folder on first opening and keeps its entries when collapsed", async () => {
    const user = userEvent.setup();
    render(<EditorWorkspace workdir={ROOT} confirm={confirm} />);
    await user.click(await screen.findByText("src"));
    expect(await screen.findByText("deep.rs")).toBeInTheDocument();
    await user.click(screen.getByText("src"));
    expect(screen.queryByText("deep.rs")).not.toBeInTheDocument();
    await user.click(screen.getByText("src"));
    expect(screen.getByText("deep.rs")).toBeInTheDocument();
    expect(backend.calls.filter((call) => call.command === "read_dir" && call.args.path === "/proj/src")).toHaveLength(1);
  });
});
