import { describe, expect, it } from "vitest";
import { readApprovalRequest, visibleControls } from "./approvalRequest";

describe("visibleControls", () => {
  it("writes control characters as escapes and keeps everything else", () => {
    const cases: { text: string; shown: string }[] = [
      { text: "ls -la", shown: "ls -la" },
      { text: "rm -rf x\r\necho ok", shown: "rm -rf x\\r\\necho ok" },
      { text: "a\tb", shown: "a\\tb" },
      { text: "\u001b[2Jclear", shown: "\\x1b[2Jclear" },
      { text: "nul\u0000del\u007f", shown: "nul\\x00del\\x7f" },
      { text: "c1 \u0085 \u009b", shown: "c1 \\u0085 \\u009b" },
      { text: "keeps   runs  of spaces", shown: "keeps   runs  of spaces" },
      { text: "é ü \u00a0 漢字", shown: "é ü \u00a0 漢字" },
      {
        text: "echo hi \u2067; touch bidi-marker \u2066#\u2069\u2069",
        shown: "echo hi \\u2067; touch bidi-marker \\u2066#\\u2069\\u2069",
      },
      { text: "ls \u202egnp.exe", shown: "ls \\u202egnp.exe" },
      { text: "marks \u200e\u200f\u061c embeddings \u202a\u202b\u202c\u202d", shown: "marks \\u200e\\u200f\\u061c embeddings \\u202a\\u202b\\u202c\\u202d" },
      { text: "zero\u200bwidth\u200c\u200d\u2060\ufeff", shown: "zero\\u200bwidth\\u200c\\u200d\\u2060\\ufeff" },
      { text: "tag \u{e0041}", shown: "tag \\u{e0041}" },
      { text: "line\u2028para\u2029", shown: "line\\u2028para\\u2029" },
    ];
    for (const { text, shown } of cases) expect(visibleControls(text), JSON.stringify(text)).toBe(shown);
  });
});

describe("readApprovalRequest", () => {
  it("takes payloads with three texts only", () => {
    expect(readApprovalRequest({ id: "approval-1-0", title: "Close terminal", detail: "t1", extra: 1 })).toEqual({
      id: "approval-1-0",
      title: "Close terminal",
      detail: "t1",
    });
    for (const payload of [null, "x", { id: "a", title: "t" }, { id: 1, title: "t", detail: "d" }])
      expect(readApprovalRequest(payload), JSON.stringify(payload)).toBeNull();
  });
});
