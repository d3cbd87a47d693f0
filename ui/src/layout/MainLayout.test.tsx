import "@/terminal/jsdomSupport";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeStore, type FakeStore } from "@/store/fakeStore";
import { initStore } from "@/store/storeCache";
import { AgentActivityProvider } from "@/panes/AgentActivityContext";
import { ConfirmProvider, useConfirm } from "@/app/ConfirmProvider";
import { terminalSessions } from "@/terminal/terminalSession";
import { MainLayout } from "./MainLayout";

const NAMES = ["Alpha", "Beta", "Gamma", "Delta"];
const ids = NAMES.map((name) => name.toLowerCase());

let store: FakeStore;

async function startLayout(initial: Record<string, string> = {}, beside?: ReactNode) {
  store = installFakeStore(initial);
  for (const command of ["create_pty", "resize_pty", "write_pty", "kill_pty"]) store.backend.handle(command, () => null);
  store.backend.handle("list_agent_sessions", () => []);
  await initStore();
  render(
    <AgentActivityProvider>
      <ConfirmProvider>
        {beside}
        <MainLayout />
      </ConfirmProvider>
    </AgentActivityProvider>,
  );
  await act(async () => {});
}

function fourSpaces(): Record<string, string> {
  const files: Record<string, string> = {
    "brambleyard-spaces": JSON.stringify(NAMES.map((name, index) => ({ id: ids[index], name, hue: index * 60, pinned: true }))),
  };
  for (const id of ids) files["brambleyard-layout-" + id] = JSON.stringify({ type: "terminal", id: "pane-" + id });
  return files;
}

const ptyIds = (command: string) => store.argsOf(command).map((args) => args.id);
const layers = () =>
  screen.getAllByTestId("space-layer").map((layer) => ({
    id: layer.dataset.spaceId,
    visible: layer.style.visibility !== "hidden",
  }));

async function pickOnWheel(name: string) {
  await userEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
  const wheel = screen.getByRole("dialog", { name: "Workspace wheel" });
  await userEvent.click(within(wheel).getByRole("button", { name }));
}

beforeEach(() => localStorage.clear());
afterEach(() => store.backend.uninstall());

describe("MainLayout", () => {
  it("shows the empty state with no active space", async () => {
    await startLayout();
    expect(screen.getByText("Select or create a workspace to begin")).toBeInTheDocument();
    expect(screen.getByText("Use the sidebar to manage spaces")).toBeInTheDocument();
    expect(screen.getByText("No workflow selected")).toBeInTheDocument();
    expect(screen.queryAllByTestId("space-layer")).toEqual([]);
  });

  // Six switches, each mounting or showing a whole space: more than the default budget when loaded.
  it("switches between four spaces without ending or restarting a terminal", { timeout: 60_000 }, async () => {
    await startLayout(fourSpaces());
    const steps: { pick: string; layers: { id: string; visible: boolean }[]; created: string[] }[] = [
      { pick: "Alpha", layers: [{ id: "alpha", visible: true }], created: ["pane-alpha"] },
      {
        pick: "Beta",
        layers: [{ id: "alpha", visible: false }, { id: "beta", visible: true }],
        created: ["pane-alpha", "pane-beta"],
      },
      {
        pick: "Gamma",
        layers: [{ id: "alpha", visible: false }, { id: "beta", visible: false }, { id: "gamma", visible: true }],
        created: ["pane-alpha", "pane-beta", "pane-gamma"],
      },
      {
        pick: "Delta",
        layers: [{ id: "beta", visible: false }, { id: "gamma", visible: false }, { id: "delta", visible: true }],
        created: ["pane-alpha", "pane-beta", "pane-gamma", "pane-delta"],
      },
      {
        pick: "Beta",
        layers: [{ id: "beta", visible: true }, { id: "gamma", visible: false }, { id: "delta", visible: false }],
        created: ["pane-alpha", "pane-beta", "pane-gamma", "pane-delta"],
      },
      {
        pick: "Alpha",
        layers: [{ id: "alpha", visible: true }, { id: "beta", visible: false }, { id: "delta", visible: false }],
        created: ["pane-alpha", "pane-beta", "pane-gamma", "pane-delta"],
      },
    ];
    for (const step of steps) {
      await pickOnWheel(step.pick);
      expect(within(screen.getByTestId("title-bar")).getByText(step.pick)).toBeInTheDocument();
      expect(layers(), step.pick).toEqual(step.layers);
      await waitFor(() => expect(ptyIds("create_pty"), step.pick).toEqual(step.created));
      expect(ptyIds("kill_pty"), step.pick).toEqual([]);
    }
  });

  it("sets the overlay flag while the wheel, the settings or any kit dialog is open", async () => {
    let confirm!: ReturnType<typeof useConfirm>;
    function Asker() {
      confirm = useConfirm();
      return null;
    }
    await startLayout({ ...fourSpaces(), "brambleyard-active-space": '"alpha"' }, <Asker />);
    const main = screen.getByRole("main");
    const flag = () => main.dataset.overlayOpen;
    expect(flag()).toBe("false");

    await userEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
    expect(flag()).toBe("true");
    await userEvent.keyboard("{Escape}");
    expect(flag()).toBe("false");

    await userEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
    await userEvent.click(screen.getByRole("button", { name: /Workspace\s*Manager/ }));
    expect(screen.queryByRole("dialog", { name: "Workspace wheel" })).toBeNull();
    expect(await screen.findByRole("dialog", { name: "Spaces" })).toBeInTheDocument();
    expect(flag()).toBe("true");
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(flag()).toBe("false"));

    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(await screen.findByRole("dialog", { name: "AI Control" })).toBeInTheDocument();
    expect(flag()).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(flag()).toBe("false");

    let answer!: Promise<boolean>;
    act(() => {
      answer = confirm({ title: "Allow the agent to run this?" });
    });
    expect(flag()).toBe("true");
    await userEvent.click(screen.getByRole("button", { name: "Confirm" }));
    await expect(answer).resolves.toBe(true);
    expect(flag()).toBe("false");
  });

  it("types the files the shell reports dropped once, into the pane shown at the drop point", async () => {
    // Fresh sessions, so the panes' writes are seen here.
    terminalSessions.forEach((_session, id) => terminalSessions.destroy(id));
    await startLayout(fourSpaces());
    await pickOnWheel("Alpha");
    await pickOnWheel("Beta");
    await waitFor(() => expect(ptyIds("create_pty")).toEqual(["pane-alpha", "pane-beta"]));
    // Both spaces' panes fill the same area; Alpha's layer is hidden under Beta's.
    const paneOf = (id: string) => document.querySelector(`[data-pane-id="${id}"]`) as HTMLElement;
    const full = { left: 0, top: 0, right: 800, bottom: 600, width: 800, height: 600, x: 0, y: 0, toJSON: () => ({}) };
    for (const id of ["pane-alpha", "pane-beta"]) paneOf(id).getBoundingClientRect = () => full as DOMRect;
    const original = document.elementFromPoint;
    document.elementFromPoint = (x: number, y: number) => (x < 800 && y < 600 ? paneOf("pane-beta") : null);
    try {
      const cases = [
        { name: "inside", drop: { paths: ["/home/me/a b.png", "", "/tmp/c"], position: { x: 300.5, y: 200 } }, typed: ["'/home/me/a b.png' /tmp/c"] },
        { name: "outside every pane", drop: { paths: ["/tmp/d"], position: { x: 900, y: 200 } }, typed: [] },
        { name: "not a drop", drop: { paths: "/tmp/e", position: { x: 10, y: 10 } }, typed: [] },
      ];
      for (const c of cases) {
        const before = store.argsOf("write_pty").length;
        act(() => store.backend.emit("shell:drag-drop", c.drop));
        expect(store.argsOf("write_pty").slice(before), c.name).toEqual(c.typed.map((data) => ({ id: "pane-beta", data })));
      }
    } finally {
      document.elementFromPoint = original;
    }
  });
});
