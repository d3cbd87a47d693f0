// The dark "bryforge" code-editor theme: editor colours, syntax colours, and hidden lint marks.
import { HighlightStyle, syntaxHighlighting } from "@codemirror/language";
import type { Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { tags as t } from "@lezer/highlight";

const FONT = '"Cascadia Code", "Fira Code", Consolas, monospace';

const theme = EditorView.theme(
  {
    "&": { backgroundColor: "#0d0d0f", color: "#ededef", height: "100%", fontSize: "13px" },
    ".cm-scroller": { fontFamily: FONT },
    ".cm-content": { caretColor: "#22c55e" },
    ".cm-cursor, .cm-dropCursor": { borderLeftColor: "#22c55e" },
    "&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection":
      { backgroundColor: "#1f3326" },
    ".cm-selectionMatch": { backgroundColor: "#1f3326" },
    ".cm-activeLine": { backgroundColor: "#141416" },
    ".cm-gutters": { backgroundColor: "#0d0d0f", color: "#5e5e63", border: "none", borderRightColor: "transparent" },
    ".cm-activeLineGutter": { backgroundColor: "#141416", color: "#8b8b91" },
    // Lint marks stay hidden: the editor shows no diagnostics.
    ".cm-lintRange-error, .cm-lintRange-warning": { backgroundImage: "none" },
    ".cm-diagnostic-error, .cm-diagnostic-warning, .cm-lint-marker-error, .cm-lint-marker-warning": {
      display: "none",
    },
  },
  { dark: true },
);

const highlight = HighlightStyle.define([
  { tag: [t.lineComment, t.blockComment, t.docComment, t.comment], color: "#5e5e63", fontStyle: "italic" },
  { tag: [t.controlKeyword, t.operatorKeyword, t.moduleKeyword, t.definitionKeyword, t.keyword], color: "#4ade80" },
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
  {
    tag: [t.punctuation, t.separator, t.bracket, t.angleBracket, t.squareBracket, t.paren, t.brace],
    color: "#8b8b91",
  },
  { tag: t.meta, color: "#5e5e63" },
  { tag: t.invalid, color: "#ef4444" },
  { tag: t.heading, color: "#4ade80", fontWeight: "bold" },
  { tag: t.link, color: "#22c55e", textDecoration: "underline" },
  { tag: t.url, color: "#22c55e" },
  { tag: t.emphasis, fontStyle: "italic" },
  { tag: t.strong, fontWeight: "bold" },
]);

let built: Extension | null = null;

/** Built on first use and shared by every editor. */
export function bryforgeEditorTheme(): Extension {
  built ??= [theme, syntaxHighlighting(highlight)];
  return built;
}
