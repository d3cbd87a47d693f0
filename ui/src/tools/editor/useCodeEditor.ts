// The one CodeMirror view of the Editor tool. Each open file keeps its own editor state, so
// unsaved edits, the cursor and undo history survive a switch to another tab.
import { autocompletion, closeBrackets, closeBracketsKeymap, completionKeymap } from "@codemirror/autocomplete";
import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  foldKeymap,
  indentOnInput,
  indentUnit,
  syntaxHighlighting,
} from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { EditorState, type Extension } from "@codemirror/state";
import {
  drawSelection,
  dropCursor,
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  highlightSpecialChars,
  keymap,
  lineNumbers,
  rectangularSelection,
} from "@codemirror/view";
import { useCallback, useEffect, useRef, type RefObject } from "react";
import { bryforgeEditorTheme } from "@/terminal/editorTheme";
import { languageSupport } from "./languages";

export interface Cursor {
  line: number;
  column: number;
}

export interface CodeEditorEvents {
  onTextChange(path: string, text: string): void;
  onSave(path: string, text: string): void;
  onCursor(cursor: Cursor): void;
}

/** 1-based line and column; the column counts characters, not UTF-16 units. */
export function cursorOf(state: EditorState): Cursor {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return { line: line.number, column: Array.from(line.text.slice(0, head - line.from)).length + 1 };
}

function setup(path: string, events: RefObject<CodeEditorEvents>): Extension {
  return [
    lineNumbers(),
    highlightActiveLineGutter(),
    highlightSpecialChars(),
    history(),
    foldGutter(),
    drawSelection(),
    dropCursor(),
    EditorState.allowMultipleSelections.of(true),
    indentOnInput(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    bracketMatching(),
    closeBrackets(),
    autocompletion(),
    rectangularSelection(),
    highlightActiveLine(),
    highlightSelectionMatches(),
    EditorState.tabSize.of(2),
    indentUnit.of("  "),
    keymap.of([
      {
        key: "Mod-s",
        preventDefault: true,
        run: (view) => {
          events.current?.onSave(path, view.state.doc.toString());
          return true;
        },
      },
      ...closeBracketsKeymap,
      ...defaultKeymap,
      ...searchKeymap,
      ...historyKeymap,
      ...foldKeymap,
      ...completionKeymap,
      indentWithTab,
    ]),
    bryforgeEditorTheme(),
    languageSupport(path),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) events.current?.onTextChange(path, update.state.doc.toString());
      if (update.docChanged || update.selectionSet) events.current?.onCursor(cursorOf(update.state));
    }),
  ];
}

/**
 * Shows `path` in the editor inside `parent`, starting from `content` the first time the path is
 * shown. Returns the text of any path still held, and a way to drop a closed path's state.
 */
export function useCodeEditor(
  parent: RefObject<HTMLDivElement | null>,
  path: string | null,
  content: string | undefined,
  events: CodeEditorEvents,
) {
  const eventsRef = useRef(events);
  eventsRef.current = events;
  const viewRef = useRef<EditorView | null>(null);
  const shownRef = useRef<string | null>(null);
  const statesRef = useRef(new Map<string, EditorState>());

  useEffect(() => {
    if (!parent.current) return;
    const view = new EditorView({ parent: parent.current });
    viewRef.current = view;
    const states = statesRef.current;
    return () => {
      view.destroy();
      viewRef.current = null;
      shownRef.current = null;
      states.clear();
    };
  }, [parent]);

  useEffect(() => {
    const view = viewRef.current;
    if (!view || path === null || content === undefined || shownRef.current === path) return;
    if (shownRef.current !== null) statesRef.current.set(shownRef.current, view.state);
    const state =
      statesRef.current.get(path) ?? EditorState.create({ doc: content, extensions: setup(path, eventsRef) });
    view.setState(state);
    shownRef.current = path;
    eventsRef.current.onCursor(cursorOf(state));
    view.focus();
  }, [path, content]);

  const textOf = useCallback((target: string): string | undefined => {
    const view = viewRef.current;
    if (view && shownRef.current === target) return view.state.doc.toString();
    return statesRef.current.get(target)?.doc.toString();
  }, []);

  const forget = useCallback((target: string) => {
    statesRef.current.delete(target);
    if (shownRef.current === target) shownRef.current = null;
  }, []);

  return { textOf, forget };
}
