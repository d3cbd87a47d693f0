import { dropTextOf, nativeDropText } from "./dropText";
import { formatSessionAge } from "./sessionAge";

const data = (formats: Record<string, string>) => ({ getData: (format: string) => formats[format] ?? "" });

test.each([
  ["file address becomes its path", { "text/uri-list": "file:///home/me/my%20shot.png" }, "'/home/me/my shot.png'"],
  ["comments and blanks are skipped", { "text/uri-list": "# from a browser\r\n\r\nfile:///tmp/a.txt\r\nfile:///tmp/b.txt" }, "/tmp/a.txt"],
  ["web address typed as one word", { "text/uri-list": "https://example.test/a?b=1&c=2", "text/plain": "ignored" }, "'https://example.test/a?b=1&c=2'"],
  ["plain text is quoted", { "text/plain": " $(id) " }, "'$(id)'"],
  ["nothing usable gives nothing", { "text/uri-list": "# only a comment" }, ""],
])("dropTextOf: %s", (_name, formats, expected) => {
  expect(dropTextOf(data(formats))).toBe(expected);
});

test("nativeDropText quotes each path and leaves out empty ones", () => {
  expect(nativeDropText(["/tmp/a b.png", "  ", "/tmp/c.png"])).toBe("'/tmp/a b.png' /tmp/c.png");
});

test.each([
  [0, "just now"],
  [59, "just now"],
  [60, "1m ago"],
  [3599, "59m ago"],
  [3600, "1h ago"],
  [86_399, "23h ago"],
  [86_400, "1d ago"],
  [29 * 86_400, "29d ago"],
  [30 * 86_400, "1mo ago"],
  [365 * 86_400, "12mo ago"],
])("formatSessionAge %s seconds old is %s", (age, expected) => {
  const now = 1_800_000_000_000;
  expect(formatSessionAge(now / 1000 - age, now)).toBe(expected);
});
