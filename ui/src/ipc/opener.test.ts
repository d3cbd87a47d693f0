import { afterEach, describe, expect, it, vi } from "vitest";
import { openUrl } from "./opener";
import { installFakeBackend } from "./testing";

describe("openUrl", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["https://example.test/a?b=1", true],
    ["HTTP://example.test/", true],
    ["file:///etc/passwd", false],
    ["javascript:alert(1)", false],
    ["mailto:someone@example.test", false],
  ])("in the desktop shell %s goes to the opener: %s", async (url, opened) => {
    const backend = installFakeBackend({ desktop: true });
    backend.handle("shell:opener.open_url", () => null);
    const popup = vi.spyOn(window, "open").mockReturnValue(null);
    await openUrl(url);
    expect(backend.calls).toEqual(opened ? [{ command: "shell:opener.open_url", args: { url } }] : []);
    expect(popup).not.toHaveBeenCalled();
    backend.uninstall();
  });

  it("outside the shell opens a new tab without an opener", async () => {
    const backend = installFakeBackend({ desktop: false });
    const popup = vi.spyOn(window, "open").mockReturnValue(null);
    await openUrl("https://example.test/");
    expect(popup).toHaveBeenCalledWith("https://example.test/", "_blank", "noopener,noreferrer");
    expect(backend.calls).toEqual([]);
    backend.uninstall();
  });

  it("a refusal of the shell is logged, not thrown", async () => {
    const backend = installFakeBackend({ desktop: true });
    backend.handle("shell:opener.open_url", () => {
      throw "not allowed";
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(openUrl("https://example.test/")).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalled();
    backend.uninstall();
  });
});
