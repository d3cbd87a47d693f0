import { describe, expect, it } from "vitest";
import { creationErrorText, isOwnLabel, labelPrefix, navigationScript, normaliseAddress } from "./address";

const HOME = "https://home.test/";
const SEARCH = "search.test";

describe("normaliseAddress", () => {
  it("opens addresses as typed, host-like text over https, and searches for the rest", () => {
    const cases: { name: string; text: string; address: string }[] = [
      { name: "empty", text: "", address: HOME },
      { name: "blank", text: " \t ", address: HOME },
      { name: "http kept", text: "http://localhost:3000", address: "http://localhost:3000" },
      { name: "https trimmed", text: "  https://a.test/x?y=1  ", address: "https://a.test/x?y=1" },
      { name: "scheme in capitals", text: "HTTP://x.com", address: "HTTP://x.com" },
      { name: "mixed-case https", text: "HttpS://x.com/A", address: "HttpS://x.com/A" },
      { name: "a dot", text: "page.html", address: "https://page.html" },
      { name: "localhost with port", text: "localhost:5173", address: "https://localhost:5173" },
      { name: "loopback with port", text: "127.0.0.1:8080", address: "https://127.0.0.1:8080" },
      { name: "words", text: "hello world", address: "https://search.test/search?q=hello%20world" },
      {
        name: "reserved characters encoded",
        text: "what's (this)? a&b=c#d+e",
        address: "https://search.test/search?q=what's%20(this)%3F%20a%26b%3Dc%23d%2Be",
      },
      {
        name: "script scheme is searched",
        text: "javascript:alert(1)",
        address: "https://search.test/search?q=javascript%3Aalert(1)",
      },
      { name: "other scheme without a dot", text: "ftp://files", address: "https://search.test/search?q=ftp%3A%2F%2Ffiles" },
      { name: "non-ASCII", text: "café", address: "https://search.test/search?q=caf%C3%A9" },
      { name: "lone surrogate", text: "a\uD800b", address: "https://search.test/search?q=a%EF%BF%BDb" },
    ];
    for (const c of cases) expect(normaliseAddress(c.text, HOME, SEARCH), c.name).toBe(c.address);
  });

  it("falls back to https settings of its own", () => {
    expect(normaliseAddress("")).toMatch(/^https:\/\//);
    expect(normaliseAddress("two words")).toMatch(/^https:\/\/[^/]+\/search\?q=two%20words$/);
  });
});

describe("web view labels", () => {
  it("keeps letters, digits and - / : _ of the space id and replaces the rest", () => {
    const cases = [
      { id: "s1", prefix: "browser-s1" },
      { id: "a-b_c:d/e", prefix: "browser-a-b_c:d/e" },
      { id: "my space!", prefix: "browser-my-space-" },
      { id: "é.😀", prefix: "browser----" },
    ];
    for (const c of cases) expect(labelPrefix(c.id), c.id).toBe(c.prefix);
  });

  it("claims the prefix followed by a dash and digits only", () => {
    const cases = [
      { label: "browser-a-1", prefix: "browser-a", own: true },
      { label: "browser-a-12", prefix: "browser-a", own: true },
      { label: "browser-a-1-1", prefix: "browser-a", own: false },
      { label: "browser-a-1", prefix: "browser-a-1", own: false },
      { label: "browser-ab-1", prefix: "browser-a", own: false },
      { label: "browser-a-", prefix: "browser-a", own: false },
      { label: "browser-a-1x", prefix: "browser-a", own: false },
      { label: "browser-a", prefix: "browser-a", own: false },
      { label: "main", prefix: "browser-a", own: false },
    ];
    for (const c of cases) expect(isOwnLabel(c.label, c.prefix), `${c.label} under ${c.prefix}`).toBe(c.own);
  });
});

describe("navigationScript", () => {
  it("sets exactly the address, whatever characters it holds", () => {
    const addresses = [
      "https://a.test/",
      'https://a.test/"; alert(1); "',
      "https://a.test/\\\"\\",
      "https://a.test/'+x+'",
      "https://a.test/\n\u2028\u2029</script>",
    ];
    for (const address of addresses) {
      const location = { href: "" };
      new Function("location", navigationScript(address))(location);
      expect(location.href, address).toBe(address);
    }
  });
});

describe("creationErrorText", () => {
  it("shows texts and messages as they are and other values as JSON", () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    const cases: { name: string; error: unknown; text: string }[] = [
      { name: "text", error: "Label already in use", text: "Label already in use" },
      { name: "error object", error: new Error("no window"), text: "no window" },
      { name: "plain object", error: { code: 3, reason: "busy" }, text: '{\n  "code": 3,\n  "reason": "busy"\n}' },
      { name: "number", error: 7, text: "7" },
      { name: "undefined", error: undefined, text: "The embedded browser could not be created." },
      { name: "circular", error: circular, text: "The embedded browser could not be created." },
    ];
    for (const c of cases) expect(creationErrorText(c.error), c.name).toBe(c.text);
  });
});
