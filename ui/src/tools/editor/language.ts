// Which language a file is edited as, and the label the status bar shows for it, by file name.

/** Languages with highlighting and editing support; anything else is plain text. */
export type LanguageKind =
  | "typescript"
  | "tsx"
  | "javascript"
  | "jsx"
  | "python"
  | "rust"
  | "html"
  | "css"
  | "json"
  | "markdown"
  | "cpp"
  | "java"
  | "sql"
  | "xml"
  | "yaml";

const KIND_BY_EXTENSION: Record<string, LanguageKind> = {
  ts: "typescript",
  mts: "typescript",
  tsx: "tsx",
  js: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsx: "jsx",
  py: "python",
  rs: "rust",
  html: "html",
  htm: "html",
  css: "css",
  scss: "css",
  less: "css",
  json: "json",
  jsonc: "json",
  md: "markdown",
  mdx: "markdown",
  cpp: "cpp",
  cc: "cpp",
  h: "cpp",
  hpp: "cpp",
  c: "cpp",
  java: "java",
  sql: "sql",
  xml: "xml",
  svg: "xml",
  yaml: "yaml",
  yml: "yaml",
};

const LABEL_BY_EXTENSION: Record<string, string> = {
  ts: "TypeScript",
  tsx: "TSX",
  mts: "TypeScript",
  js: "JavaScript",
  jsx: "JSX",
  mjs: "JavaScript",
  cjs: "JavaScript",
  py: "Python",
  rs: "Rust",
  html: "HTML",
  htm: "HTML",
  css: "CSS",
  scss: "SCSS",
  less: "Less",
  json: "JSON",
  jsonc: "JSON",
  md: "Markdown",
  mdx: "MDX",
  cpp: "C++",
  cc: "C++",
  h: "C/C++",
  hpp: "C++",
  c: "C",
  java: "Java",
  sql: "SQL",
  xml: "XML",
  svg: "SVG",
  yaml: "YAML",
  yml: "YAML",
  go: "Go",
  rb: "Ruby",
  php: "PHP",
  kt: "Kotlin",
  swift: "Swift",
  sh: "Shell",
  bash: "Shell",
  zsh: "Shell",
  toml: "TOML",
  ini: "INI",
  env: "ENV",
  dockerfile: "Dockerfile",
  tf: "Terraform",
  lua: "Lua",
};

/** The last path segment, with "\" read as "/". */
export function baseName(path: string): string {
  const segments = path.replace(/\\/g, "/").split("/");
  return segments[segments.length - 1] ?? "";
}

/** The text after the last "." of the lower-cased name, or the whole name when it has none. */
function extensionOf(path: string): { name: string; extension: string } {
  const name = baseName(path).toLowerCase();
  const dot = name.lastIndexOf(".");
  return { name, extension: dot < 0 ? name : name.slice(dot + 1) };
}

// Own-property lookups only: a file named "constructor" or "__proto__" is plain text.
function lookup<T>(table: Record<string, T>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function languageKind(path: string): LanguageKind | null {
  return lookup(KIND_BY_EXTENSION, extensionOf(path).extension) ?? null;
}

export function languageLabel(path: string): string {
  const { name, extension } = extensionOf(path);
  if (name === "dockerfile") return "Dockerfile";
  return lookup(LABEL_BY_EXTENSION, extension) ?? "Plain Text";
}
