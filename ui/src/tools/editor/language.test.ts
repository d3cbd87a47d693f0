import { baseName, languageKind, languageLabel } from "./language";

describe("language by file name", () => {
  it.each([
    // path, kind, label
    ["/p/src/main.ts", "typescript", "TypeScript"],
    ["/p/lib/mod.MTS", "typescript", "TypeScript"],
    ["/p/App.tsx", "tsx", "TSX"],
    ["/p/a.js", "javascript", "JavaScript"],
    ["/p/a.mjs", "javascript", "JavaScript"],
    ["/p/a.cjs", "javascript", "JavaScript"],
    ["/p/a.jsx", "jsx", "JSX"],
    ["/p/tool.py", "python", "Python"],
    ["/p/lib.rs", "rust", "Rust"],
    ["/p/index.htm", "html", "HTML"],
    ["/p/site.scss", "css", "SCSS"],
    ["/p/site.less", "css", "Less"],
    ["/p/tsconfig.jsonc", "json", "JSON"],
    ["/p/README.md", "markdown", "Markdown"],
    ["/p/page.mdx", "markdown", "MDX"],
    ["/p/x.h", "cpp", "C/C++"],
    ["/p/x.c", "cpp", "C"],
    ["/p/x.cc", "cpp", "C++"],
    ["/p/Main.java", "java", "Java"],
    ["/p/q.sql", "sql", "SQL"],
    ["/p/logo.svg", "xml", "SVG"],
    ["/p/ci.yml", "yaml", "YAML"],
    ["/p/main.go", null, "Go"],
    ["/p/run.zsh", null, "Shell"],
    ["/p/Dockerfile", null, "Dockerfile"],
    ["/p/.env", null, "ENV"],
    ["/p/build.Dockerfile", null, "Dockerfile"],
    ["/p/Makefile", null, "Plain Text"],
    ["/p/notes.txt", null, "Plain Text"],
    ["/p/constructor", null, "Plain Text"],
    ["C:\\proj\\src\\app.ts", "typescript", "TypeScript"],
  ])("%s", (path, kind, label) => {
    expect(languageKind(path)).toBe(kind);
    expect(languageLabel(path)).toBe(label);
  });

  it("names the last segment, reading backslashes as slashes", () => {
    expect(baseName("C:\\proj\\src\\app.ts")).toBe("app.ts");
    expect(baseName("/home/me/notes.md")).toBe("notes.md");
    expect(baseName("plain")).toBe("plain");
  });
});
