import { execFileSync } from "node:child_process";
import { quoteShellPath } from "./quoteShellPath";

const cases: { name: string; input: string; expected: string }[] = [
  { name: "plain path stays bare, trimmed", input: "  /home/me/src/main.ts \n", expected: "/home/me/src/main.ts" },
  { name: "blanks only", input: "   ", expected: "" },
  { name: "mention with @ and colon", input: "@src/a-b_c.v2+x=y,z:1%", expected: "@src/a-b_c.v2+x=y,z:1%" },
  { name: "blank", input: "/tmp/my file.png", expected: "'/tmp/my file.png'" },
  { name: "brackets and braces", input: "a(1)[2]{3}", expected: "'a(1)[2]{3}'" },
  { name: "ampersand and semicolon", input: "a&b;c", expected: "'a&b;c'" },
  { name: "command substitution", input: "/tmp/$(touch pwned).png", expected: "'/tmp/$(touch pwned).png'" },
  { name: "backticks", input: "/tmp/`id`.png", expected: "'/tmp/`id`.png'" },
  { name: "single quote inside", input: "it's.txt", expected: "'it'\\''s.txt'" },
  { name: "text that only looks quoted", input: "'a' ; touch pwned ; 'b'", expected: "''\\''a'\\'' ; touch pwned ; '\\''b'\\'''" },
  { name: "double-quoted expansion", input: '"$(touch pwned)"', expected: "'\"$(touch pwned)\"'" },
  { name: "glob, tilde and redirection", input: "~/*.log>x", expected: "'~/*.log>x'" },
];

test.each(cases)("$name", ({ input, expected }) => {
  expect(quoteShellPath(input)).toBe(expected);
});

// The real check: /bin/sh reads each quoted word back as exactly the trimmed text, running nothing.
test("a POSIX shell reads every quoted word back unchanged", () => {
  for (const { input } of cases) {
    const word = quoteShellPath(input);
    if (word === "") continue;
    const echoed = execFileSync("/bin/sh", ["-c", `printf '%s' ${word}`], { encoding: "utf8" });
    expect(echoed, input).toBe(input.trim());
  }
});
