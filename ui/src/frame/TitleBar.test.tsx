import { afterEach, beforeEach, describe, expect, it } from "vitest";
import "@/terminal/jsdomSupport";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { UpdateProvider } from "@/app/providers/UpdateProvider";
import { loadTerminalSessions, setActiveTerminal } from "@/terminal/pane/terminalWidget";
import { TitleBar } from "./TitleBar";

let backend: FakeBackend;
let fullscreen: boolean;

beforeEach(() => {
  backend = installFakeBackend();
  fullscreen = false;
  backend.handle("shell:window.is_fullscreen", () => fullscreen);
  backend.handle("shell:window.set_fullscreen", ({ value }) => {
    fullscreen = value as boolean;
    return null;
  });
  for (const command of ["start_dragging", "toggle_maximize", "minimize", "close"]) {
    backend.handle("shell:window." + command, () => null);
  }
});

afterEach(() => backend.uninstall());

const windowCalls = () =>
  backend.calls
    .map((call) => call.command)
    .filter((command) => command.startsWith("shell:window.") && command !== "shell:window.is_fullscreen");

async function renderBar(version: () => unknown = () => Promise.reject("command shell:app.version not found")) {
  backend.handle("shell:app.version", version);
  backend.handle("shell:updater.check", () => null);
  render(
    <UpdateProvider>
      <TitleBar workflowTitle="Payments" />
    </UpdateProvider>,
  );
  await act(async () => {});
  return screen.getByTestId("title-bar");
}

describe("TitleBar", () => {
  it("shows the space's name and the version pill once the version is known", async () => {
    let release!: (version: string) => void;
    const bar = await renderBar(() => new Promise((resolve) => (release = resolve)));
    expect(bar).toHaveTextContent("Payments");
    expect(screen.getByTestId("version-pill")).toHaveTextContent(/^desktop$/);
    await act(async () => release("1.0.1"));
    expect(screen.getByTestId("version-pill")).toHaveTextContent(/^desktop v1\.0\.1$/);
  });

  it("drags on the first press, maximizes on a double click and leaves the controls alone", async () => {
    const bar = await renderBar();
    const cases: { name: string; act: () => void; calls: string[] }[] = [
      { name: "first press drags", act: () => fireEvent.mouseDown(bar, { button: 0, detail: 1 }), calls: ["start_dragging"] },
      { name: "second press of a double click", act: () => fireEvent.mouseDown(bar, { button: 0, detail: 2 }), calls: [] },
      { name: "secondary button", act: () => fireEvent.mouseDown(bar, { button: 2, detail: 1 }), calls: [] },
      { name: "double click maximizes", act: () => fireEvent.doubleClick(bar), calls: ["toggle_maximize"] },
      {
        name: "press on a control",
        act: () => fireEvent.mouseDown(screen.getByRole("button", { name: "Close window" }), { button: 0, detail: 1 }),
        calls: [],
      },
      { name: "double click on a control", act: () => fireEvent.doubleClick(screen.getByRole("button", { name: "Hide window" })), calls: [] },
      { name: "hide", act: () => fireEvent.click(screen.getByRole("button", { name: "Hide window" })), calls: ["minimize"] },
      { name: "resize", act: () => fireEvent.click(screen.getByRole("button", { name: "Resize window" })), calls: ["toggle_maximize"] },
      { name: "close", act: () => fireEvent.click(screen.getByRole("button", { name: "Close window" })), calls: ["close"] },
    ];
    for (const c of cases) {
      const before = windowCalls().length;
      c.act();
      expect(windowCalls().slice(before), c.name).toEqual(c.calls.map((command) => "shell:window." + command));
    }
  });

  it("in full screen a press does not drag and a double click leaves full screen", async () => {
    fullscreen = true;
    const bar = await renderBar();
    expect(screen.getByRole("button", { name: "Exit fullscreen" })).toHaveAttribute("title", "Exit fullscreen (F11)");
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.doubleClick(bar);
    await waitFor(() => expect(screen.getByRole("button", { name: "Enter fullscreen" })).toBeInTheDocument());
    expect(windowCalls()).toEqual(["shell:window.set_fullscreen"]);
    expect(fullscreen).toBe(false);
  });

  it("F11 toggles full screen and is kept from the page", async () => {
    await renderBar();
    const seenByPage: string[] = [];
    const record = (event: KeyboardEvent) => seenByPage.push(event.key);
    document.addEventListener("keydown", record);
    fireEvent.keyDown(document.body, { key: "F11" });
    await waitFor(() => expect(screen.getByRole("button", { name: "Exit fullscreen" })).toBeInTheDocument());
    fireEvent.keyDown(document.body, { key: "a" });
    document.removeEventListener("keydown", record);
    expect(seenByPage).toEqual(["a"]);
    expect(fullscreen).toBe(true);
  });

  it("keeps its state when the window refuses", async () => {
    backend.handle("shell:window.set_fullscreen", () => Promise.reject("not allowed"));
    backend.handle("shell:window.start_dragging", () => Promise.reject("not allowed"));
    const bar = await renderBar();
    fireEvent.mouseDown(bar, { button: 0, detail: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Enter fullscreen" }));
    await act(async () => {});
    expect(screen.getByRole("button", { name: "Enter fullscreen" })).toHaveAttribute("title", "Fullscreen (F11)");
  });

  it("leaves the keyboard with the active terminal after a press or a key on the window controls", async () => {
    for (const command of ["create_pty", "kill_pty", "resize_pty"]) backend.handle(command, () => null);
    const { createTerminalSession, terminalSessions } = await loadTerminalSessions();
    const parent = document.body.appendChild(document.createElement("div"));
    const session = createTerminalSession({ parent, paneId: "t", spaceId: "s", theme: "bryforge", report: () => {} });
    terminalSessions.set("t", session);
    setActiveTerminal("t");
    await renderBar();
    const typing = () => document.activeElement === session.term.textarea;
    const cases = [
      { name: "a click on resize", control: "Resize window", use: (button: HTMLElement) => userEvent.click(button) },
      { name: "a press on the bar", control: null, use: () => userEvent.pointer({ keys: "[MouseLeft]", target: screen.getByTestId("title-bar") }) },
      { name: "a click on full screen", control: "Enter fullscreen", use: (button: HTMLElement) => userEvent.click(button) },
      {
        name: "Enter on the focused resize button",
        control: "Resize window",
        use: async (button: HTMLElement) => {
          button.focus();
          await userEvent.keyboard("{Enter}");
        },
      },
    ];
    for (const c of cases) {
      session.term.focus();
      await c.use(c.control ? screen.getByRole("button", { name: c.control }) : screen.getByTestId("title-bar"));
      await waitFor(() => expect(typing(), c.name).toBe(true));
    }
    setActiveTerminal(null);
    terminalSessions.destroy("t");
    parent.remove();
  });
});
