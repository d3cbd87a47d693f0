// The open files: opening reads a file once, saving writes the editor's text back, after asking
// when something else changed the file since this tab read or saved it.
import { useCallback, useRef, useState } from "react";
import type { Confirm } from "@/app/ConfirmProvider";
import { readFile, writeFile } from "@/ipc/files";
import { baseName } from "./language";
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

export function useEditorTabs(textOf: (path: string) => string | undefined, confirm: Confirm) {
  const [state, setState] = useState<TabsState>(NO_TABS);
  const stateRef = useRef(state);
  stateRef.current = state;
  const textOfRef = useRef(textOf);
  textOfRef.current = textOf;
  const confirmRef = useRef(confirm);
  confirmRef.current = confirm;
  // Paths with a save under way: a second Ctrl+S meanwhile does nothing.
  const saving = useRef(new Set<string>());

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

  const save = useCallback(async (path: string, editorText: string) => {
    const tabOf = () => stateRef.current.tabs.find((candidate) => candidate.path === path);
    const tab = tabOf();
    if (!tab || saving.current.has(path)) return;
    saving.current.add(path);
    try {
      // An agent or the terminal may have rewritten the file; a file that cannot be read now
      // (removed, say) is written as before.
      const onDisk = await readFile(path).catch(() => undefined);
      if (onDisk !== undefined && onDisk !== tab.content) {
        const overwrite = await confirmRef.current({
          title: `${baseName(path)} changed on disk`,
          description: "It was changed outside the editor since it was opened or last saved here. Overwrite it with the editor's text?",
          confirmLabel: "Overwrite",
          destructive: true,
        });
        if (!overwrite) return;
      }
      const current = tabOf();
      if (!current) return;
      const text = textOfRef.current(path) ?? editorText;
      const written = toFileText(text, current.content);
      await writeFile(path, written);
      setState((state) => markSaved(state, path, written, textOfRef.current(path) ?? text));
    } catch {
      // A failed write leaves the tab modified and its saved text as it was.
    } finally {
      saving.current.delete(path);
    }
  }, []);

  return { ...state, open, close, changeText, save };
}
