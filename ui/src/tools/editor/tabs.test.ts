import { activate, addTab, closeTab, markSaved, NO_TABS, setEditorText, toFileText, type TabsState } from "./tabs";

function opened(...paths: string[]): TabsState {
  return paths.reduce((state, path) => activate(addTab(state, path, `text of ${path}`), path), NO_TABS);
}

describe("editor tabs", () => {
  it("opening an open file only activates its tab", () => {
    const state = setEditorText(opened("/a", "/b"), "/a", "edited");
    const again = addTab(activate(state, "/a"), "/a", "changed on disk");
    expect(again.activePath).toBe("/a");
    expect(again.tabs.map((tab) => tab.path)).toEqual(["/a", "/b"]);
    expect(again.tabs[0]).toEqual({ path: "/a", content: "text of /a", modified: true });
  });

  it.each([
    ["closing the active tab activates the last tab", ["/a", "/b", "/c"], "/b", "/b", "/c"],
    ["closing the last active tab activates the new last", ["/a", "/b", "/c"], "/c", "/c", "/b"],
    ["closing another tab keeps the active one", ["/a", "/b", "/c"], "/a", "/c", "/a"],
    ["closing the only tab leaves none active", ["/a"], "/a", "/a", null],
  ])("%s", (_name, paths, active, closed, expected) => {
    const state = activate(opened(...paths), active);
    const next = closeTab(state, closed);
    expect(next.activePath).toBe(expected);
    expect(next.tabs.map((tab) => tab.path)).toEqual(paths.filter((path) => path !== closed));
  });

  it.each([
    ["typing marks the tab", "text of /a!", true],
    ["typing back to the file's text clears the mark", "text of /a", false],
  ])("%s", (_name, text, modified) => {
    const state = setEditorText(setEditorText(opened("/a"), "/a", "something else"), "/a", text);
    expect(state.tabs[0].modified).toBe(modified);
  });

  it.each([
    ["a save of the current text clears the mark", "v2", "v2", false],
    ["typing on while the write ran keeps the tab modified", "v2", "v2 and more", true],
  ])("%s", (_name, written, editorText, modified) => {
    const state = markSaved(setEditorText(opened("/a"), "/a", editorText), "/a", written, editorText);
    expect(state.tabs[0]).toEqual({ path: "/a", content: written, modified });
  });

  it.each([
    ["LF file stays LF", "a\nb\n", "a\nb\nc\n", "a\nb\nc\n"],
    ["CRLF file is written with CRLF", "a\r\nb\r\n", "a\nb\nc\n", "a\r\nb\r\nc\r\n"],
    ["a file without line breaks takes LF", "one line", "one\nline", "one\nline"],
  ])("%s", (_name, fileContent, editorText, written) => {
    expect(toFileText(editorText, fileContent)).toBe(written);
  });

  it("an unchanged CRLF file is not modified", () => {
    const state = addTab(NO_TABS, "/w", "a\r\nb\r\n");
    expect(setEditorText(state, "/w", "a\nb\n").tabs[0].modified).toBe(false);
  });
});
