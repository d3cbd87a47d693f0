// The open files: opening reads a file once, saving writes the editor's text back.
import { useCallback, useRef, useState } from "react";
import { readFile, writeFile } from "@/ipc/files";
import {
  activate,
  addTab,
  closeTab,
  hasTab,
  markSaved,
  NO_TABS,
  setEditorText,
  toFileText,
  type TabsState,
} from "./tabs";

export function useEditorTabs(textOf: (path: string) => string | undefined) {
  const [state, setState] = useState<TabsState>(NO_TABS);
  const stateRef = useRef(state);
  stateRef.current = state;
  const textOfRef = useRef(textOf);
  textOfRef.current = textOf;

  const open = useCallback((path: string) => {
    setState((current) => activate(current, path));
    if (hasTab(stateRef.current, path)) return;
    readFile(path).then(
      (content) => setState((current) => addTab(current, path, content)),
      () => {},
    );
  }, []);

  const close = useCallback((path: string) => setState((current) => closeTab(current, path)), []);

  const changeText = useCallback(
    (path: string, text: string) => setState((current) => setEditorText(current, path, text)),
    [],
  );

  const save = useCallback((path: string, editorText: string) => {
    const tab = stateRef.current.tabs.find((candidate) => candidate.path === path);
    if (!tab) return;
    const written = toFileText(editorText, tab.content);
    writeFile(path, written).then(
      () => setState((current) => markSaved(current, path, written, textOfRef.current(path) ?? editorText)),
      // A failed write leaves the tab modified and its saved text as it was.
      () => {},
    );
  }, []);

  return { ...state, open, close, changeText, save };
}
