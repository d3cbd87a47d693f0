import { sanitizeTerminalText } from "./sanitize";

test.each([
  ["enter and line feed", "ls\r\nrm -rf /\r", "ls  rm -rf / "],
  ["escape sequence", "a\u001b[2Jb", "a [2Jb"],
  ["ctrl-c, ctrl-d, tab, DEL", "x\u0003\u0004\t\u007fy", "x    y"],
  ["printable unicode kept", "@src/ünïcødé 名前.ts", "@src/ünïcødé 名前.ts"],
])("%s", (_name, input, expected) => {
  expect(sanitizeTerminalText(input)).toBe(expected);
});
