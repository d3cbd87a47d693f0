import {
  clampGridSize,
  dropZoneAt,
  findPane,
  movePane,
  parsePaneTree,
  removePane,
  setSplitRatio,
  splitPane,
  terminalIds,
  type DropPosition,
  type Pane,
  type SplitPane,
} from "./paneTree";

function deepFreeze<T>(value: T): T {
  if (value && typeof value === "object") {
    Object.values(value).forEach(deepFreeze);
    Object.freeze(value);
  }
  return value;
}

const t = (id: string): Pane => ({ type: "terminal", id });
const s = (id: string, direction: "h" | "v", ratio: number, first: Pane, second: Pane): SplitPane => ({
  type: "split",
  id,
  direction,
  ratio,
  first,
  second,
});

// A | (B over C)
const tree = deepFreeze(s("root", "h", 0.3, t("A"), s("right", "v", 0.6, t("B"), t("C"))));
// (A over B) | C: the same walk must reach into the first half too.
const leftTree = deepFreeze(s("root", "h", 0.5, s("left", "v", 0.4, t("A"), t("B")), t("C")));

// Replaces the random ids of splits the operation made, so results compare as plain shapes.
function shape(node: Pane | null, known = new Set(["root", "right", "left"])): unknown {
  if (!node) return null;
  if (node.type === "terminal") return node.id;
  return [known.has(node.id) ? node.id : "new", node.direction, node.ratio, shape(node.first, known), shape(node.second, known)];
}

describe("removePane", () => {
  const cases: { name: string; id: string; tree?: Pane; expected: unknown }[] = [
    { name: "root gives null", id: "root", expected: null },
    { name: "sibling split is lifted with its id and ratio", id: "A", expected: ["right", "v", 0.6, "B", "C"] },
    { name: "nested terminal", id: "C", expected: ["root", "h", 0.3, "A", "B"] },
    { name: "missing id leaves the tree", id: "zzz", expected: shape(tree) },
    { name: "nested in the first half", tree: leftTree, id: "A", expected: ["root", "h", 0.5, "B", "C"] },
  ];
  test.each(cases)("$name", ({ id, tree: input = tree, expected }) => {
    expect(shape(removePane(input, id))).toEqual(expected);
  });

  test("missing id returns the same tree object", () => {
    expect(removePane(tree, "zzz")).toBe(tree);
  });
});

describe("splitPane", () => {
  const cases: { name: string; tree?: Pane; target: string; direction: "h" | "v"; newId?: string; expected: unknown }[] = [
    { name: "terminal split right", target: "B", direction: "h", newId: "N", expected: ["root", "h", 0.3, "A", ["right", "v", 0.6, ["new", "h", 0.5, "B", "N"], "C"]] },
    { name: "split wrapped down", target: "right", direction: "v", newId: "N", expected: ["root", "h", 0.3, "A", ["new", "v", 0.5, ["right", "v", 0.6, "B", "C"], "N"]] },
    { name: "missing target", target: "zzz", direction: "h", newId: "N", expected: shape(tree) },
    { name: "new id already in the tree", target: "A", direction: "h", newId: "C", expected: shape(tree) },
    { name: "nested in the first half", tree: leftTree, target: "B", direction: "h", newId: "N", expected: ["root", "h", 0.5, ["left", "v", 0.4, "A", ["new", "h", 0.5, "B", "N"]], "C"] },
  ];
  test.each(cases)("$name", ({ tree: input = tree, target, direction, newId, expected }) => {
    expect(shape(splitPane(input, target, direction, newId))).toEqual(expected);
  });

  test("without a new id the new terminal gets a fresh unique id", () => {
    const result = splitPane(tree, "A", "h");
    const ids = terminalIds(result);
    expect(ids).toHaveLength(4);
    expect(new Set(ids).size).toBe(4);
  });
});

describe("setSplitRatio", () => {
  const cases = [
    { name: "inside the range", id: "right", ratio: 0.25, expected: 0.25 },
    { name: "too small", id: "right", ratio: 0.02, expected: 0.1 },
    { name: "too large", id: "right", ratio: 0.97, expected: 0.9 },
    { name: "not a number", id: "right", ratio: Number.NaN, expected: 0.6 },
    { name: "a terminal id", id: "B", ratio: 0.25, expected: 0.6 },
  ];
  test.each(cases)("$name", ({ id, ratio, expected }) => {
    const result = setSplitRatio(tree, id, ratio) as SplitPane;
    expect((result.second as SplitPane).ratio).toBe(expected);
    expect(result.ratio).toBe(0.3);
  });
});

describe("movePane", () => {
  const cases: { name: string; tree: Pane; dragged: string; target: string; position: DropPosition; expected: unknown }[] = [
    { name: "onto itself", tree, dragged: "A", target: "A", position: "left", expected: shape(tree) },
    { name: "a split is not dragged", tree, dragged: "right", target: "A", position: "left", expected: shape(tree) },
    { name: "missing dragged", tree, dragged: "zzz", target: "A", position: "left", expected: shape(tree) },
    { name: "missing target", tree, dragged: "A", target: "zzz", position: "right", expected: shape(tree) },
    { name: "center swaps terminals anywhere", tree, dragged: "A", target: "C", position: "center", expected: ["root", "h", 0.3, "C", ["right", "v", 0.6, "B", "A"]] },
    { name: "center onto a split changes nothing", tree, dragged: "A", target: "right", position: "center", expected: shape(tree) },
    { name: "center onto a missing target changes nothing", tree, dragged: "A", target: "zzz", position: "center", expected: shape(tree) },
    { name: "left in a vertical chain makes an h split, dragged first", tree, dragged: "A", target: "C", position: "left", expected: ["right", "v", 0.6, "B", ["new", "h", 0.5, "A", "C"]] },
    { name: "bottom puts the dragged pane second", tree, dragged: "C", target: "A", position: "bottom", expected: ["root", "h", 0.3, ["new", "v", 0.5, "A", "C"], "B"] },
    { name: "A onto B right in a pair", tree: deepFreeze(s("root", "h", 0.7, t("A"), t("B"))), dragged: "A", target: "B", position: "right", expected: ["new", "h", 0.5, "B", "A"] },
    { name: "only terminal onto a missing pane", tree: deepFreeze(t("A")), dragged: "A", target: "B", position: "top", expected: "A" },
  ];
  test.each(cases)("$name", ({ tree: input, dragged, target, position, expected }) => {
    expect(shape(movePane(input, dragged, target, position))).toEqual(expected);
  });

  test("a move that changes nothing returns the same object", () => {
    expect(movePane(tree, "A", "right", "center")).toBe(tree);
  });
});

test("findPane and terminalIds walk first before second", () => {
  expect(terminalIds(tree)).toEqual(["A", "B", "C"]);
  expect(findPane(tree, "right")).toBe(tree.second);
  expect(findPane(tree, "zzz")).toBeNull();
});

test("written JSON keeps the field order", () => {
  const result = setSplitRatio(splitPane(tree, "A", "v", "N"), "root", 0.4);
  expect(JSON.stringify(result)).toMatch(
    /^\{"type":"split","id":"root","direction":"h","ratio":0\.4,"first":\{"type":"split","id":"[^"]+","direction":"v","ratio":0\.5,"first":\{"type":"terminal","id":"A"\}/,
  );
});

describe("parsePaneTree", () => {
  const valid = { type: "split", ratio: 0.5, second: { id: "b", type: "terminal" }, first: { type: "terminal", id: "a" }, id: "s", direction: "v" };
  const cases: { name: string; value: unknown; ok: boolean }[] = [
    { name: "valid tree", value: valid, ok: true },
    { name: "single terminal", value: { type: "terminal", id: "a" }, ok: true },
    { name: "null", value: null, ok: false },
    { name: "a string", value: "terminal", ok: false },
    { name: "unknown type", value: { type: "browser", id: "a" }, ok: false },
    { name: "numeric id", value: { type: "terminal", id: 4 }, ok: false },
    { name: "empty id", value: { type: "terminal", id: "" }, ok: false },
    { name: "bad direction", value: { ...valid, direction: "x" }, ok: false },
    { name: "ratio 0", value: { ...valid, ratio: 0 }, ok: false },
    { name: "ratio 1", value: { ...valid, ratio: 1 }, ok: false },
    { name: "ratio as text", value: { ...valid, ratio: "0.5" }, ok: false },
    { name: "missing child", value: { ...valid, second: undefined }, ok: false },
    { name: "duplicate terminal ids", value: { ...valid, second: { type: "terminal", id: "a" } }, ok: false },
    { name: "split id reused by a terminal", value: { ...valid, second: { type: "terminal", id: "s" } }, ok: false },
  ];
  test.each(cases)("$name", ({ value, ok }) => {
    expect(parsePaneTree(value) !== null).toBe(ok);
  });

  test("a valid tree comes back in the written field order", () => {
    expect(JSON.stringify(parsePaneTree(valid))).toBe(
      '{"type":"split","id":"s","direction":"v","ratio":0.5,"first":{"type":"terminal","id":"a"},"second":{"type":"terminal","id":"b"}}',
    );
  });

  test("an absurdly deep tree is refused without overflowing the stack", () => {
    let node: unknown = { type: "terminal", id: "leaf" };
    for (let i = 0; i < 100_000; i++) node = { type: "split", id: `s${i}`, direction: "h", ratio: 0.5, first: node, second: { type: "terminal", id: `t${i}` } };
    expect(parsePaneTree(node)).toBeNull();
  });
});

test.each([
  [0.1, 0.1, "left"],
  [0.1, 0.9, "left"],
  [0.9, 0.1, "right"],
  [0.5, 0.1, "top"],
  [0.5, 0.9, "bottom"],
  [0.5, 0.5, "center"],
  [0.25, 0.25, "center"],
  [0.75, 0.75, "center"],
])("dropZoneAt(%s, %s) is %s", (x, y, expected) => {
  expect(dropZoneAt(x, y)).toBe(expected);
});

test.each([
  [0, 1],
  [7.6, 5],
  [2.5, 3],
  [2.4, 2],
  [-3, 1],
  [Number.NaN, 1],
  [Number.POSITIVE_INFINITY, 1],
])("clampGridSize(%s) is %s", (n, expected) => {
  expect(clampGridSize(n)).toBe(expected);
});
