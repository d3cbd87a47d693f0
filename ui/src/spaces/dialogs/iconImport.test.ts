import { iconSize } from "./iconImport";

describe("icon size", () => {
  it("shrinks the longer side to 128 px at most and never enlarges", () => {
    const cases = [
      { name: "landscape", width: 1000, height: 500, expected: { width: 128, height: 64 } },
      { name: "portrait", width: 300, height: 1200, expected: { width: 32, height: 128 } },
      { name: "small stays", width: 64, height: 40, expected: { width: 64, height: 40 } },
      { name: "exactly 128", width: 128, height: 128, expected: { width: 128, height: 128 } },
      { name: "rounded", width: 1000, height: 333, expected: { width: 128, height: 43 } },
      { name: "a thin line keeps one pixel", width: 4000, height: 2, expected: { width: 128, height: 1 } },
    ];
    for (const c of cases) expect(iconSize(c.width, c.height), c.name).toEqual(c.expected);
  });
});
