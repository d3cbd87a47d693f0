import { installFakeBackend } from "@/ipc/testing";
import { initStore } from "@/store/storeCache";
import { clampTerminalFontSize, readTerminalFontSize, saveTerminalFontSize } from "./fontSize";
import { terminalKeyAction } from "./keys";

test.each([
  [13, 13],
  [7, 8],
  [40, 28],
  [12.6, 13],
  [Number.NaN, 13],
  [Number.NEGATIVE_INFINITY, 13],
  ["20", 13],
])("clampTerminalFontSize(%s) is %s", (n, expected) => {
  expect(clampTerminalFontSize(n)).toBe(expected);
});

test("stored sizes are read clamped and saved sizes are clamped first", async () => {
  const backend = installFakeBackend();
  backend.handle("load_all_store", () => [["brambleyard-terminal-fontsize", "40"]]);
  backend.handle("save_store", () => null);
  await initStore();
  expect(readTerminalFontSize()).toBe(28);
  expect(saveTerminalFontSize(3)).toBe(8);
  expect(readTerminalFontSize()).toBe(8);
  expect(backend.calls.at(-1)).toEqual({ command: "save_store", args: { key: "brambleyard-terminal-fontsize", value: "8" } });
  backend.uninstall();
});

describe("terminalKeyAction", () => {
  const ctrl = (key: string) => ({ key, ctrlKey: true, metaKey: false, altKey: false });
  const cases = [
    { name: "ctrl = grows", event: ctrl("="), size: 13, selection: false, expected: { kind: "fontSize", size: 14 } },
    { name: "cmd + grows", event: { ...ctrl("+"), ctrlKey: false, metaKey: true }, size: 13, selection: false, expected: { kind: "fontSize", size: 14 } },
    { name: "ctrl _ shrinks", event: ctrl("_"), size: 13, selection: false, expected: { kind: "fontSize", size: 12 } },
    { name: "ctrl 0 resets", event: ctrl("0"), size: 20, selection: false, expected: { kind: "fontSize", size: 13 } },
    { name: "ctrl c with a selection copies", event: ctrl("c"), size: 13, selection: true, expected: { kind: "copy" } },
    { name: "ctrl c without a selection interrupts", event: ctrl("c"), size: 13, selection: false, expected: { kind: "none" } },
    { name: "ctrl v pastes", event: ctrl("v"), size: 13, selection: false, expected: { kind: "paste" } },
    { name: "alt held goes to the widget", event: { ...ctrl("="), altKey: true }, size: 13, selection: false, expected: { kind: "none" } },
    { name: "no modifier goes to the widget", event: { ...ctrl("="), ctrlKey: false }, size: 13, selection: false, expected: { kind: "none" } },
  ];
  test.each(cases)("$name", ({ event, size, selection, expected }) => {
    expect(terminalKeyAction(event, size, selection)).toEqual(expected);
  });

  test("growing at 28 stays 28 once clamped", () => {
    const action = terminalKeyAction(ctrl("="), 28, false);
    expect(action.kind === "fontSize" && clampTerminalFontSize(action.size)).toBe(28);
  });
});
