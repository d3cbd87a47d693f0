// The CodeMirror language support for each language of the table in language.ts.
import { cpp } from "@codemirror/lang-cpp";
import { css } from "@codemirror/lang-css";
import { html } from "@codemirror/lang-html";
import { java } from "@codemirror/lang-java";
import { javascript } from "@codemirror/lang-javascript";
import { json } from "@codemirror/lang-json";
import { markdown } from "@codemirror/lang-markdown";
import { python } from "@codemirror/lang-python";
import { rust } from "@codemirror/lang-rust";
import { sql } from "@codemirror/lang-sql";
import { xml } from "@codemirror/lang-xml";
import { yaml } from "@codemirror/lang-yaml";
import type { Extension } from "@codemirror/state";
import { languageKind, type LanguageKind } from "./language";

const SUPPORT: Record<LanguageKind, () => Extension> = {
  typescript: () => javascript({ typescript: true }),
  tsx: () => javascript({ typescript: true, jsx: true }),
  javascript: () => javascript(),
  jsx: () => javascript({ jsx: true }),
  python: () => python(),
  rust: () => rust(),
  html: () => html(),
  css: () => css(),
  json: () => json(),
  markdown: () => markdown(),
  cpp: () => cpp(),
  java: () => java(),
  sql: () => sql(),
  xml: () => xml(),
  yaml: () => yaml(),
};

/** Language support for the file, or nothing for plain text. */
export function languageSupport(path: string): Extension {
  const kind = languageKind(path);
  return kind ? SUPPORT[kind]() : [];
}
