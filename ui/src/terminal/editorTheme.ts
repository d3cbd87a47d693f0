// The code editor's dark "bryforge" theme, built once on first use.
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import { tags as t } from "@lezer/highlight";

const colors = {
  background: "#0d0d0f",
  foreground: "#ededef",
  caret: "#22c55e",
  selection: "#1f3326",
  currentLine: "#141416",
  gutterText: "#5e5e63",
  gutterActiveText: "#8b8b91",
};

const FONT_FAMILY = '"Cascadia Code", "Fira Code", Consolas, monospace';

function buildTheme(): Extension {
  const view = EditorView.theme(
    {
      "&": { backgroundColor: colors.background, color: colors.foreground },
      ".cm-content": { caretColor: colors.caret, fontFamily: FONT_FAMILY },
      ".cm-scroller": { fontFamily: FONT_FAMILY },
      ".cm-cursor, .cm-dropCursor": { borderLeftColor: colors.caret },
      "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
        { backgroundColor: colors.selection },
      ".cm-selectionMatch": { backgroundColor: colors.selection },
      ".cm-activeLine": { backgroundColor: colors.currentLine },
      ".cm-gutters": { backgroundColor: colors.background, color: colors.gutterText, borderRight: "1px solid transparent" },
      ".cm-activeLineGutter": { color: colors.gutterActiveText, backgroundColor: colors.currentLine },
    },
    { dark: true },
  );
  const highlight = HighlightStyle.define([
    { tag: [t.comment, t.lineComment, t.blockComment, t.docComment], color: "#5e5e63", fontStyle: "italic" },
    { tag: [t.keyword, t.controlKeyword, t.operatorKeyword, t.moduleKeyword, t.definitionKeyword], color: "#4ade80" },
    { tag: [t.string, t.special(t.string)], color: "#22c55e" },
    { tag: t.regexp, color: "#5eead4" },
    { tag: [t.number, t.bool, t.null], color: "#a78bfa" },
    { tag: [t.variableName, t.local(t.variableName), t.definition(t.variableName)], color: "#ededef" },
    { tag: [t.function(t.variableName), t.function(t.definition(t.variableName)), t.function(t.propertyName)], color: "#86efac" },
    { tag: t.special(t.variableName), color: "#d4d4d8" },
    { tag: [t.typeName, t.className, t.namespace], color: "#bbf7d0" },
    { tag: [t.propertyName, t.definition(t.propertyName)], color: "#d4d4d8" },
    { tag: t.tagName, color: "#4ade80" },
    { tag: t.attributeName, color: "#86efac" },
    { tag: t.attributeValue, color: "#22c55e" },
    { tag: t.operator, color: "#8b8b91" },
    { tag: [t.punctuation, t.bracket, t.paren, t.squareBracket, t.brace, t.angleBracket, t.separator], color: "#8b8b91" },
    { tag: t.meta, color: "#5e5e63" },
    { tag: t.invalid, color: "#ef4444" },
    { tag: t.heading, color: "#4ade80", fontWeight: "bold" },
    { tag: t.link, color: "#22c55e", textDecoration: "underline" },
    { tag: t.url, color: "#22c55e" },
    { tag: t.emphasis, fontStyle: "italic" },
    { tag: t.strong, fontWeight: "bold" },
  ]);
  return [view, syntaxHighlighting(highlight)];
}

let built: Extension | null = null;

/** The editor theme; every name gets the same "bryforge" theme. */
export function bryforgeEditorTheme(_name?: string): Extension {
  built ??= buildTheme();
  return built;
}
