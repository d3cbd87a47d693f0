import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { deleteAllScreenshots } from "@/settings/useScreenshotSettings";
import { ScreenshotsPanel } from "./ScreenshotsPanel";

let backend: FakeBackend;

beforeEach(() => {
  backend = installFakeBackend({ desktop: false });
  backend.handle("load_app_data", () => null);
  backend.handle("list_screenshots", () => []);
  backend.handle("prepare_region_screenshot", () => null);
});

afterEach(() => backend.uninstall());

const prepares = () => backend.calls.filter((call) => call.command === "prepare_region_screenshot").length;

describe("ScreenshotsPanel", () => {
  it("waits for one selection at a time and leaves waiting when the capture fails, showing why", async () => {
    render(<ScreenshotsPanel />);
    await act(async () => {});
    const toggle = screen.getByTitle("Screenshots (Ctrl+Shift+S)");
    fireEvent.click(toggle);
    await waitFor(() => expect(screen.getByText("no screenshots yet")).toBeInTheDocument());
    fireEvent.click(screen.getByRole("button", { name: "select region Ctrl+Shift+S" }));
    await waitFor(() => expect(screen.getByRole("button", { name: "waiting for selection..." })).toBeDisabled());
    // The page shortcut is ignored while waiting.
    fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    expect(prepares()).toBe(1);

    act(() => backend.emit("screenshot-failed", "Screen capture failed: no X11 display"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Screen capture failed: no X11 display");
    fireEvent.keyDown(window, { key: "S", ctrlKey: true, shiftKey: true });
    await waitFor(() => expect(prepares()).toBe(2));
    expect(screen.queryByRole("alert")).toBeNull();

    act(() => backend.emit("screenshot-cancelled", null));
    await waitFor(() => expect(screen.getByRole("button", { name: "select region Ctrl+Shift+S" })).toBeEnabled());
  });

  it("opens with the new list when a capture is saved", async () => {
    const onOpenChange: boolean[] = [];
    render(<ScreenshotsPanel onOpenChange={(open) => onOpenChange.push(open)} rightOffset={600} />);
    await act(async () => {});
    expect(screen.getByTestId("screenshots-panel").style.right).toBe("600px");
    backend.handle("list_screenshots", () => [{ path: "/lib/screenshot_1.png", filename: "screenshot_1.png", created_at: Date.now() }]);
    backend.handle("screenshot_data_url", () => "data:image/png;base64,");
    act(() => backend.emit("screenshot-saved", "/lib/screenshot_1.png"));
    await waitFor(() => expect(screen.getAllByTestId("screenshot-thumbnail")).toHaveLength(1));
    expect(onOpenChange.at(-1)).toBe(true);
    // A press outside closes it.
    fireEvent.pointerDown(document.body);
    await waitFor(() => expect(screen.queryByTestId("screenshot-thumbnail")).toBeNull());
    expect(onOpenChange.at(-1)).toBe(false);
  });
});

describe("ScreenshotsPanel's global shortcut", () => {
  const registered = (desktop: FakeBackend) => desktop.calls.filter((call) => call.command === "shell:global_shortcut.register");

  it("is registered with what the desktop shows for it, and not at all where the desktop gives none", async () => {
    for (const supported of [true, false]) {
      backend.uninstall();
      backend = installFakeBackend();
      backend.handle("load_app_data", () => null);
      backend.handle("list_screenshots", () => []);
      backend.handle("shell:global_shortcut.is_supported", () => supported);
      const { unmount } = render(<ScreenshotsPanel />);
      await waitFor(() => expect(backend.calls.some((call) => call.command === "shell:global_shortcut.is_supported")).toBe(true));
      if (supported) {
        await waitFor(() => expect(registered(backend)).toHaveLength(1));
        expect(registered(backend)[0].args).toMatchObject({ shortcut: "CommandOrControl+Shift+S", description: "Capture a screen region" });
      } else {
        await act(async () => {});
        expect(registered(backend)).toHaveLength(0);
      }
      unmount();
    }
  });
});

describe("deleteAllScreenshots", () => {
  it("repeats passes until the library is empty and keeps what is newer than the click", async () => {
    let files = Array.from({ length: 45 }, (_, i) => ({ path: `/lib/${i}.png`, filename: `${i}.png`, created_at: 1000 + i }));
    files.push({ path: "/lib/new.png", filename: "new.png", created_at: 5000 });
    backend.handle("list_screenshots", () => [...files].sort((a, b) => b.created_at - a.created_at).slice(0, 20));
    backend.handle("delete_screenshot", ({ path }) => {
      files = files.filter((file) => file.path !== path);
      return null;
    });
    await deleteAllScreenshots(4000);
    expect(files.map((file) => file.filename)).toEqual(["new.png"]);
  });

  it("stops when a pass deletes nothing", async () => {
    backend.handle("list_screenshots", () => [{ path: "/lib/a.png", filename: "a.png", created_at: 1 }]);
    backend.handle("delete_screenshot", () => {
      throw "Permission denied (os error 13)";
    });
    await deleteAllScreenshots(10);
    expect(backend.calls.filter((call) => call.command === "list_screenshots")).toHaveLength(1);
  });
});
