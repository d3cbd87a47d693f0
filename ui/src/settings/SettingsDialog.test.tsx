import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { FakeBackend } from "@/ipc/testing";
import { installFakeAppData } from "@/frame/fakeAppData";
import { SoundNotificationsProvider } from "@/app/providers/SoundNotificationsProvider";
import { UpdateProvider } from "@/app/providers/UpdateProvider";
import { ConfirmProvider } from "@/app/ConfirmProvider";
import { SettingsDialog } from "./SettingsDialog";
import type { SettingsSectionId } from "./sections";

let backend: FakeBackend;
let appData: Map<string, string>;

beforeEach(() => {
  ({ backend, appData } = installFakeAppData());
  backend.handle("shell:app.version", () => "1.0.1");
  backend.handle("shell:updater.check", () => null);
  backend.handle("memory_get_settings", () => ({
    enabled: true,
    automaticIndexing: true,
    sessionMemory: true,
    maxFileSizeKb: 1024,
  }));
});

afterEach(() => {
  backend.uninstall();
  localStorage.clear();
});

async function renderSettings(initialTab?: SettingsSectionId, onOpenChange: (open: boolean) => void = () => {}) {
  const view = render(
    <SoundNotificationsProvider>
      <UpdateProvider>
        <ConfirmProvider>
          <SettingsDialog open onOpenChange={onOpenChange} initialTab={initialTab} />
        </ConfirmProvider>
      </UpdateProvider>
    </SoundNotificationsProvider>,
  );
  // The providers' first answers (version, update check, stored preference) arrive.
  await act(async () => {});
  return view;
}

const sectionButtons = () =>
  within(screen.getByRole("navigation", { name: "Settings sections" })).getAllByRole("button");

describe("SettingsDialog", () => {
  it("lists the sections in order and starts on AI Control", async () => {
    await renderSettings();
    expect(sectionButtons().map((button) => button.textContent)).toEqual([
      "AI Control",
      "BRYMemory",
      "Notifications",
      "Speech to Text",
      "Screenshots",
      "About",
    ]);
    expect(screen.getByRole("dialog", { name: "AI Control" })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "AI Control" })).toHaveAttribute("aria-current", "page");
    expect(screen.getByText("Local MCP server")).toBeInTheDocument();
    expect(screen.queryByTestId("settings-placeholder")).toBeNull();
  });

  it("shows one section at a time: placeholders for the ones not built, the real ones otherwise", async () => {
    await renderSettings();
    const cases: { label: string; placeholder: boolean; text: string }[] = [
      { label: "BRYMemory", placeholder: false, text: "Local codebase memory" },
      { label: "Speech to Text", placeholder: false, text: "Speech to Text" },
      { label: "Screenshots", placeholder: false, text: "Keyboard shortcut" },
      { label: "Notifications", placeholder: false, text: "Sound notifications" },
      { label: "About", placeholder: false, text: "Updates" },
    ];
    for (const c of cases) {
      await userEvent.click(screen.getByRole("button", { name: c.label }));
      expect(screen.getByRole("dialog", { name: c.label })).toBeInTheDocument();
      const placeholders = screen.queryAllByTestId("settings-placeholder");
      expect(placeholders, c.label).toHaveLength(c.placeholder ? 1 : 0);
      expect(screen.getAllByText(new RegExp(c.text)).length, c.label).toBeGreaterThan(0);
    }
    expect(screen.queryByRole("switch", { name: "Sound notifications" })).toBeNull();
  });

  it("saves no screenshot shortcut before the stored one is read", async () => {
    let answer: (value: string | null) => void = () => {};
    backend.handle("load_app_data", ({ key }) =>
      key === "screenshot-shortcut" ? new Promise((resolve) => (answer = resolve)) : (appData.get(key as string) ?? null),
    );
    await renderSettings("screenshots");
    const save = screen.getByRole("button", { name: "Save" });
    expect(save).toBeDisabled();
    await userEvent.click(save);
    expect(backend.calls.some((call) => call.command === "save_app_data")).toBe(false);
    await act(async () => answer("CommandOrControl+Shift+X"));
    expect(screen.getByRole("button", { name: "Save" })).toBeDisabled();
  });

  it("opens on the section asked for", async () => {
    await renderSettings("about");
    expect(screen.getByRole("dialog", { name: "About" })).toBeInTheDocument();
    expect(screen.getByText("BrambleYard")).toBeInTheDocument();
  });

  it("closes through onOpenChange", async () => {
    const changes: boolean[] = [];
    await renderSettings(undefined, (open) => changes.push(open));
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    await userEvent.keyboard("{Escape}");
    expect(changes).toEqual([false, false]);
  });

  it("switches the sound notifications and keeps the choice in both copies", async () => {
    await renderSettings("notifications");
    const toggle = screen.getByRole("switch", { name: "Sound notifications" });
    expect(toggle).toHaveAttribute("aria-checked", "true");
    await userEvent.click(toggle);
    expect(toggle).toHaveAttribute("aria-checked", "false");
    expect(localStorage.getItem("brambleyard-sound-notifications")).toBe("false");
    await waitFor(() => expect(appData.get("brambleyard-sound-notifications")).toBe("false"));
  });
});

describe("AboutSection", () => {
  it("shows the version, or Desktop while it is unknown", async () => {
    backend.handle("shell:app.version", () => Promise.reject("command shell:app.version not found"));
    await renderSettings("about");
    expect(screen.getByText("Desktop")).toBeInTheDocument();
  });

  it("shows the update row for each state", async () => {
    const cases: {
      name: string;
      found: unknown;
      install?: () => unknown;
      relaunch?: () => unknown;
      text: string;
      control: string | null;
    }[] = [
      {
        name: "no updater in this build",
        found: () => Promise.reject("The updater is not configured in this build"),
        text: "Updates are not configured in this build.",
        control: null,
      },
      {
        name: "no update",
        found: null,
        text: "You're on the latest version. Updates are checked automatically.",
        control: "Up to date",
      },
      { name: "update found", found: { version: "1.1.0" }, text: "Version 1.1.0 is available.", control: "Update to v1.1.0" },
      {
        name: "downloading",
        found: { version: "1.1.0" },
        install: () => new Promise(() => {}),
        text: "Downloading the latest version. The app restarts when it's ready.",
        control: "Updating…",
      },
      {
        name: "installation failed",
        found: { version: "1.1.0" },
        install: () => Promise.reject("signature mismatch"),
        text: "The update couldn't be installed. Dismiss and try again.",
        control: "Dismiss",
      },
      {
        name: "restart failed",
        found: { version: "1.1.0" },
        install: () => null,
        relaunch: () => Promise.reject("exec failed"),
        text: "The update is installed, but the app couldn't restart. Restart it to finish.",
        control: "Restart",
      },
    ];
    for (const c of cases) {
      backend.handle("shell:updater.check", () => (typeof c.found === "function" ? (c.found as () => unknown)() : c.found));
      backend.handle("shell:updater.download_and_install", c.install ?? (() => null));
      backend.handle("shell:process.relaunch", c.relaunch ?? (() => null));
      const view = await renderSettings("about");
      expect(await screen.findByText("Version 1.0.1"), c.name).toBeInTheDocument();
      if (c.install) await userEvent.click(await screen.findByRole("button", { name: "Update to v1.1.0" }));
      expect(await screen.findByText(c.text), c.name).toBeInTheDocument();
      if (c.control) expect(screen.getByText(c.control), c.name).toBeInTheDocument();
      else {
        expect(screen.queryByText("Up to date"), c.name).not.toBeInTheDocument();
        expect(screen.queryByText(/latest version|checked automatically/), c.name).not.toBeInTheDocument();
      }
      view.unmount();
    }
  });
});
