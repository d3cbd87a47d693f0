import { dragPayload, relativePath, rootLabel } from "./fileTreePaths";

describe("file tree paths", () => {
  it("names the root by its last segment", () => {
    const cases = [
      { root: "/home/ann/proj", label: "proj" },
      { root: "/home/ann/proj/", label: "proj" },
      { root: "C:\\proj\\", label: "proj" },
      { root: "//srv//share//", label: "share" },
      { root: "/", label: "/" },
      { root: "", label: "" },
    ];
    for (const c of cases) expect(rootLabel(c.root), c.root).toBe(c.label);
  });

  it("makes entry paths relative to the root with forward slashes", () => {
    const cases = [
      { root: "/home/ann/proj", entry: "/home/ann/proj/src/main.ts", relative: "src/main.ts" },
      { root: "/home/ann/proj/", entry: "/home/ann/proj/README.md", relative: "README.md" },
      { root: "C:\\proj\\", entry: "C:\\proj\\a\\b.txt", relative: "a/b.txt" },
      { root: "C:\\proj", entry: "C:/proj/a/b.txt", relative: "a/b.txt" },
      { root: "/", entry: "/etc/hosts", relative: "etc/hosts" },
      { root: "/home/ann/proj", entry: "/tmp/elsewhere.txt", relative: "/tmp/elsewhere.txt" },
      { root: "D:\\other", entry: "C:\\proj\\x.txt", relative: "C:\\proj\\x.txt" },
    ];
    for (const c of cases) expect(relativePath(c.root, c.entry), `${c.root} + ${c.entry}`).toBe(c.relative);
  });

  it("drags a folder with a trailing slash and a file without", () => {
    expect(dragPayload("src", true)).toBe("@src/");
    expect(dragPayload("src/main.ts", false)).toBe("@src/main.ts");
  });
});
