import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ConfirmProvider } from "@/app/ConfirmProvider";
import { deferred, installFakeBackend, type FakeBackend } from "@/ipc/testing";
import type { MemorySettings } from "@/ipc/memory";
import { MemorySettingsSection } from "./MemorySettingsSection";

const STORED: MemorySettings = { enabled: true, automaticIndexing: true, sessionMemory: false, maxFileSizeKb: 512 };

let backend: FakeBackend;
let saved: MemorySettings[];

beforeEach(() => {
  backend = installFakeBackend();
  saved = [];
  backend.handle("memory_get_settings", () => STORED);
  backend.handle("memory_update_settings", (args) => {
    saved.push(args.settings as MemorySettings);
    return args.settings;
  });
  backend.handle("memory_refresh", () => null);
  backend.handle("memory_clear", () => null);
});

afterEach(() => backend.uninstall());

async function renderSection() {
  render(
    <ConfirmProvider>
      <MemorySettingsSection />
    </ConfirmProvider>,
  );
  return screen.findByText("Local codebase memory");
}

const control = (name: string) => screen.getByRole(name === "Maximum file size" ? "spinbutton" : "switch", { name });
const ROWS = ["Enable BRYMemory", "Automatic indexing", "Agent session memory", "Maximum file size"];

describe("MemorySettingsSection", () => {
  it("shows the spinner until the settings arrive, then the stored values", async () => {
    const settings = deferred<MemorySettings>();
    backend.handle("memory_get_settings", () => settings.promise);
    render(
      <ConfirmProvider>
        <MemorySettingsSection />
      </ConfirmProvider>,
    );
    expect(screen.getByText("Loading BRYMemory settings")).toBeInTheDocument();
    await act(async () => settings.resolve(STORED));
    expect(
      screen.getByText(
        "Keeps a shared, local knowledge index for all connected terminal agents. Source code and memory remain on this computer.",
      ),
    ).toBeInTheDocument();
    for (const [title, description] of [
      ["Enable BRYMemory", "Expose memory tools to agents and keep workspace indexes available."],
      ["Automatic indexing", "Incrementally index files as they change."],
      ["Agent session memory", "Store structured decisions and handoffs between agent sessions."],
      ["Maximum file size", "Files larger than this limit are skipped during indexing."],
    ]) {
      expect(screen.getByText(title, { selector: "span" })).toBeInTheDocument();
      expect(screen.getByText(description)).toBeInTheDocument();
    }
    expect(control("Enable BRYMemory")).toHaveAttribute("aria-checked", "true");
    expect(control("Agent session memory")).toHaveAttribute("aria-checked", "false");
    expect(control("Maximum file size")).toHaveValue(512);
  });

  it("saves a switch at once, disables every row while saving, and the last three while memory is off", async () => {
    const user = userEvent.setup();
    const save = deferred<MemorySettings>();
    backend.handle("memory_update_settings", (args) => {
      saved.push(args.settings as MemorySettings);
      return save.promise;
    });
    await renderSection();
    await user.click(control("Enable BRYMemory"));
    expect(saved).toEqual([{ ...STORED, enabled: false }]);
    expect(control("Enable BRYMemory")).toHaveAttribute("aria-checked", "false");
    for (const row of ROWS) expect(control(row), row).toBeDisabled();
    await act(async () => save.resolve({ ...STORED, enabled: false }));
    expect(screen.getByRole("status")).toHaveTextContent("Settings saved");
    expect(control("Enable BRYMemory")).toBeEnabled();
    for (const row of ROWS.slice(1)) expect(control(row), row).toBeDisabled();
    expect(screen.getByRole("button", { name: "Rebuild all" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear memory" })).toBeEnabled();
  });

  it("puts the previous values back and shows the error when a save fails", async () => {
    const user = userEvent.setup();
    backend.handle("memory_update_settings", () => Promise.reject("Permission denied"));
    await renderSection();
    await user.click(control("Agent session memory"));
    expect(await screen.findByRole("alert")).toHaveTextContent("Permission denied");
    expect(control("Agent session memory")).toHaveAttribute("aria-checked", "false");
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("saves the size field clamped when it loses focus, not while typing", async () => {
    const user = userEvent.setup();
    await renderSection();
    const cases: [string, number][] = [
      ["50", 64],
      ["20000", 10240],
      ["", 64],
      ["0", 64],
      ["2048", 2048],
    ];
    for (const [typed, stored] of cases) {
      saved.length = 0;
      const field = control("Maximum file size");
      await user.clear(field);
      if (typed) await user.type(field, typed);
      expect(saved, typed).toEqual([]);
      await user.tab();
      await waitFor(() => expect(saved, typed).toEqual([{ ...STORED, maxFileSizeKb: stored }]));
      await waitFor(() => expect(control("Maximum file size")).toHaveValue(stored));
      await waitFor(() => expect(control("Maximum file size")).toBeEnabled());
      await user.click(control("Maximum file size"));
    }
  });

  it("shows each notice and error in the part of the section where the change was made", async () => {
    const user = userEvent.setup();
    const refusal = "Wait for BRYMemory indexing to finish before clearing all memory";
    const cases: { name: string; act(): Promise<void>; area: string; role: "status" | "alert"; text: string }[] = [
      { name: "a saved switch", act: () => user.click(control("Automatic indexing")), area: "Local codebase memory", role: "status", text: "Settings saved" },
      {
        name: "a failed save",
        act: async () => {
          backend.handle("memory_update_settings", () => Promise.reject("Permission denied"));
          await user.click(control("Agent session memory"));
        },
        area: "Local codebase memory",
        role: "alert",
        text: "Permission denied",
      },
      { name: "a rebuild", act: () => user.click(screen.getByRole("button", { name: "Rebuild all" })), area: "Index maintenance", role: "status", text: "Rebuild started" },
      {
        name: "a refused clear",
        act: async () => {
          backend.handle("memory_clear", () => Promise.reject(refusal));
          await user.click(screen.getByRole("button", { name: "Clear memory" }));
          await user.click(within(await screen.findByRole("dialog", { name: "Clear BRYMemory" })).getByRole("button", { name: "Clear" }));
        },
        area: "Index maintenance",
        role: "alert",
        text: refusal,
      },
    ];
    await renderSection();
    for (const c of cases) {
      await c.act();
      const region = screen.getByRole("region", { name: c.area });
      expect(await within(region).findByRole(c.role), c.name).toHaveTextContent(c.text);
      expect(screen.getAllByRole(c.role), c.name).toHaveLength(1);
    }
  });

  it("rebuilds every space, and clears every space only after asking, showing the back end's refusal", async () => {
    const user = userEvent.setup();
    const rebuild = deferred<null>();
    backend.handle("memory_refresh", () => rebuild.promise);
    await renderSection();
    await user.click(screen.getByRole("button", { name: "Rebuild all" }));
    expect(screen.getByRole("button", { name: "Rebuild all" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Clear memory" })).toBeDisabled();
    await act(async () => rebuild.resolve(null));
    expect(backend.calls.filter((call) => call.command === "memory_refresh").map((call) => call.args)).toEqual([{}]);
    expect(screen.getByRole("status")).toHaveTextContent("Rebuild started");

    await user.click(screen.getByRole("button", { name: "Clear memory" }));
    expect(screen.queryByRole("status")).toBeNull();
    const dialog = await screen.findByRole("dialog", { name: "Clear BRYMemory" });
    expect(dialog).toHaveTextContent("Clear BRYMemory for all workspaces? This cannot be undone.");
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(backend.calls.some((call) => call.command === "memory_clear")).toBe(false);

    const refusal = "Wait for BRYMemory indexing to finish before clearing all memory";
    backend.handle("memory_clear", () => Promise.reject(refusal));
    await user.click(screen.getByRole("button", { name: "Clear memory" }));
    await user.click(within(await screen.findByRole("dialog", { name: "Clear BRYMemory" })).getByRole("button", { name: "Clear" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(refusal);

    backend.handle("memory_clear", () => null);
    await user.click(screen.getByRole("button", { name: "Clear memory" }));
    expect(screen.queryByRole("alert")).toBeNull();
    await user.click(within(await screen.findByRole("dialog", { name: "Clear BRYMemory" })).getByRole("button", { name: "Clear" }));
    expect(await screen.findByRole("status")).toHaveTextContent("Memory cleared");
    expect(backend.calls.filter((call) => call.command === "memory_clear").map((call) => call.args)).toEqual([{}, {}]);
  });
});
