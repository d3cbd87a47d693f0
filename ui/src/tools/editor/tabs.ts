// The editor's tab rules and line endings, as plain functions over the tab list.

export interface EditorTab {
  path: string;
  /** The text last read from or saved to the file. */
  content: string;
  modified: boolean;
}

export interface TabsState {
  tabs: EditorTab[];
  activePath: string | null;
}

export const NO_TABS: TabsState = { tabs: [], activePath: null };

export function hasTab(state: TabsState, path: string): boolean {
  return state.tabs.some((tab) => tab.path === path);
}

/** Makes `path` active at once; the tab itself arrives with `addTab` once its text is read. */
export function activate(state: TabsState, path: string): TabsState {
  return { ...state, activePath: path };
}

/** Appends a tab unless one for the path appeared meanwhile. */
export function addTab(state: TabsState, path: string, content: string): TabsState {
  if (hasTab(state, path)) return state;
  return { ...state, tabs: [...state.tabs, { path, content, modified: false }] };
}

/** Closing the active tab activates the last tab of the strip, or none. */
export function closeTab(state: TabsState, path: string): TabsState {
  const tabs = state.tabs.filter((tab) => tab.path !== path);
  if (state.activePath !== path) return { ...state, tabs };
  return { tabs, activePath: tabs.length ? tabs[tabs.length - 1].path : null };
}

function updateTab(state: TabsState, path: string, change: (tab: EditorTab) => EditorTab): TabsState {
  let changed = false;
  const tabs = state.tabs.map((tab) => {
    if (tab.path !== path) return tab;
    const next = change(tab);
    changed ||= next !== tab;
    return next;
  });
  return changed ? { ...state, tabs } : state;
}

/** Whether the editor's text differs from what the file holds. */
export function isModified(tab: EditorTab, editorText: string): boolean {
  return toFileText(editorText, tab.content) !== tab.content;
}

export function setEditorText(state: TabsState, path: string, editorText: string): TabsState {
  return updateTab(state, path, (tab) => {
    const modified = isModified(tab, editorText);
    return modified === tab.modified ? tab : { ...tab, modified };
  });
}

/** After a write of `written` succeeded. The user may have typed on while it ran, so the tab
 * stays modified when the editor's text now differs from what was written. */
export function markSaved(state: TabsState, path: string, written: string, editorText: string): TabsState {
  return updateTab(state, path, (tab) => {
    const saved = { ...tab, content: written };
    return { ...saved, modified: isModified(saved, editorText) };
  });
}

/** The editor joins lines with "\n"; a file whose first line break is CRLF is written with CRLF. */
export function toFileText(editorText: string, fileContent: string): string {
  const firstBreak = fileContent.indexOf("\n");
  const crlf = firstBreak > 0 && fileContent[firstBreak - 1] === "\r";
  return crlf ? editorText.replace(/\r?\n/g, "\r\n") : editorText;
}
