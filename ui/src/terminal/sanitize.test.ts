import { sanitizeTerminalText } from "./sanitize";

describe("sanitizeTerminalText", () => {
  it.each([
    ["plain text stays", "Fix the login bug", "Fix the login bug"],
    ["line feed and carriage return", "title\nrm -rf ~\r", "title rm -rf ~ "],
    ["escape sequences lose their escape", "a\u001b[201~b", "a [201~b"],
    ["tab, NUL, bell and DEL", "a\tb\u0000c\u0007d\u007f", "a b c d "],
    ["an 8-bit CSI", "x\u009b31my", "x 31my"],
    ["non-ASCII text stays", "café «quote» 🌱", "café «quote» 🌱"],
  ])("%s", (_name, input, expected) => {
    expect(sanitizeTerminalText(input)).toBe(expected);
  });
});
