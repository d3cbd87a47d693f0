import { clampTerminalFontSize } from "./fontSize";
import { terminalKeyAction, type KeyLike } from "./keys";

describe("terminalKeyAction", () => {
  const press = (key: string, held: Partial<KeyLike> = {}): KeyLike => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...held,
  });
  const ctrl = (key: string, held: Partial<KeyLike> = {}) => press(key, { ctrlKey: true, ...held });
  const cases = [
    { name: "ctrl = grows", event: ctrl("="), size: 13, selection: false, expected: { kind: "fontSize", size: 14 } },
    { name: "cmd + grows", event: press("+", { metaKey: true }), size: 13, selection: false, expected: { kind: "fontSize", size: 14 } },
    { name: "ctrl _ shrinks", event: ctrl("_"), size: 13, selection: false, expected: { kind: "fontSize", size: 12 } },
    { name: "ctrl 0 resets", event: ctrl("0"), size: 20, selection: false, expected: { kind: "fontSize", size: 13 } },
    { name: "ctrl c with a selection copies", event: ctrl("c"), size: 13, selection: true, expected: { kind: "copy" } },
    { name: "ctrl c without a selection interrupts", event: ctrl("c"), size: 13, selection: false, expected: { kind: "none" } },
    { name: "ctrl shift c with a selection copies", event: ctrl("C", { shiftKey: true }), size: 13, selection: true, expected: { kind: "copy" } },
    { name: "ctrl shift c without a selection sends nothing of ours", event: ctrl("C", { shiftKey: true }), size: 13, selection: false, expected: { kind: "none" } },
    { name: "ctrl c under caps lock still copies", event: ctrl("C"), size: 13, selection: true, expected: { kind: "copy" } },
    { name: "ctrl v pastes the clipboard", event: ctrl("v"), size: 13, selection: false, expected: { kind: "paste", from: "clipboard" } },
    { name: "ctrl shift v pastes the clipboard", event: ctrl("V", { shiftKey: true }), size: 13, selection: false, expected: { kind: "paste", from: "clipboard" } },
    { name: "shift insert pastes the primary selection", event: press("Insert", { shiftKey: true }), size: 13, selection: true, expected: { kind: "paste", from: "primary" } },
    { name: "insert alone goes to the widget", event: press("Insert"), size: 13, selection: false, expected: { kind: "none" } },
    { name: "shift page up scrolls a page back", event: press("PageUp", { shiftKey: true }), size: 13, selection: false, expected: { kind: "scroll", pages: -1 } },
    { name: "shift page down scrolls a page on", event: press("PageDown", { shiftKey: true }), size: 13, selection: false, expected: { kind: "scroll", pages: 1 } },
    { name: "page up alone goes to the program", event: press("PageUp"), size: 13, selection: false, expected: { kind: "none" } },
    { name: "ctrl page up goes to the program", event: ctrl("PageUp"), size: 13, selection: false, expected: { kind: "none" } },
    { name: "shift and a letter types it", event: press("V", { shiftKey: true }), size: 13, selection: false, expected: { kind: "none" } },
    { name: "alt held goes to the widget", event: ctrl("=", { altKey: true }), size: 13, selection: false, expected: { kind: "none" } },
    { name: "alt shift insert goes to the widget", event: press("Insert", { shiftKey: true, altKey: true }), size: 13, selection: false, expected: { kind: "none" } },
    { name: "no modifier goes to the widget", event: press("="), size: 13, selection: false, expected: { kind: "none" } },
  ];
  test.each(cases)("$name", ({ event, size, selection, expected }) => {
    expect(terminalKeyAction(event, size, selection)).toEqual(expected);
  });

  test("growing at 28 stays 28 once clamped", () => {
    const action = terminalKeyAction(ctrl("="), 28, false);
    expect(action.kind === "fontSize" && clampTerminalFontSize(action.size)).toBe(28);
  });
});
