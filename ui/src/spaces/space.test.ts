import { describe, expect, it } from "vitest";
import { readSpaces, spaceIconUrl } from "./space";

describe("readSpaces", () => {
  it("keeps usable spaces, drops the rest and says whether anything was lost", () => {
    const good = { id: "a", name: "Alpha", hue: 140, pinned: true };
    const cases: { name: string; stored: unknown; ids: string[]; intact: boolean }[] = [
      { name: "absent", stored: null, ids: [], intact: true },
      { name: "a valid list", stored: [good, { ...good, id: "b" }], ids: ["a", "b"], intact: true },
      { name: "an object", stored: { a: good }, ids: [], intact: false },
      { name: "a text", stored: "spaces", ids: [], intact: false },
      {
        name: "elements without string id or name",
        stored: [good, null, 3, [], { id: 7, name: "x" }, { id: "c" }, { id: "", name: "e" }, { name: "n" }],
        ids: ["a"],
        intact: false,
      },
      { name: "a repeated id", stored: [good, { ...good, name: "Again" }], ids: ["a"], intact: false },
    ];
    for (const { name, stored, ids, intact } of cases) {
      const result = readSpaces(stored);
      expect(result.spaces.map((space) => space.id), name).toEqual(ids);
      expect(result.intact, name).toBe(intact);
    }
  });

  it("repairs fields of the wrong type and keeps unknown ones", () => {
    const { spaces, intact } = readSpaces([
      { id: "a", name: "A", hue: "red", pinned: "yes", workdir: 5, defaultUrl: "https://x.dev", extra: { k: 1 } },
    ]);
    expect(spaces).toEqual([{ id: "a", name: "A", hue: 0, pinned: false, defaultUrl: "https://x.dev", extra: { k: 1 } }]);
    expect(intact).toBe(false);
  });
});

describe("spaceIconUrl", () => {
  it("shows only PNG data URLs", () => {
    const cases: [string | undefined, boolean][] = [
      ["data:image/png;base64,iVBORw0KGgo=", true],
      [undefined, false],
      ["", false],
      ["https://example.com/icon.png", false],
      ["data:image/svg+xml;base64,PHN2Zz4=", false],
      ["data:text/html;base64,PHNjcmlwdD4=", false],
      ["DATA:image/png;base64,iVBO", false],
      ['data:image/png;base64,iVBO" onerror="x', false],
      ["javascript:alert(1)//data:image/png;base64,", false],
    ];
    for (const [url, shown] of cases) expect(spaceIconUrl({ iconDataUrl: url }), String(url)).toBe(shown ? url : null);
  });
});
