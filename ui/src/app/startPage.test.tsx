import "@/terminal/jsdomSupport";
import { afterEach, describe, expect, it } from "vitest";
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Root } from "react-dom/client";
import { installFakeStore } from "@/store/fakeStore";
import { storeSet } from "@/store/storeCache";
import { startPage } from "./startPage";

const SPACES = '[{"id":"a","name":"Alpha","hue":120,"pinned":true}]';
let root: Root | null = null;
let container: HTMLElement;

async function start(search: string): Promise<void> {
  container = document.createElement("div");
  document.body.appendChild(container);
  await act(async () => {
    root = await startPage(container, search);
  });
}

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  container.remove();
  localStorage.clear();
});

describe("startPage", () => {
  it("shows only the overlay for overlay=screenshot and never loads the store", async () => {
    const store = installFakeStore({ "brambleyard-spaces": SPACES });
    await start("?overlay=screenshot&offsetX=0&offsetY=0");
    expect(store.backend.calls).toEqual([]);
    expect(container.children).toHaveLength(1);
    expect(screen.queryByText("Alpha")).toBeNull();
  });

  it("renders nothing until the store has loaded", async () => {
    const store = installFakeStore({ "brambleyard-spaces": SPACES });
    let release!: () => void;
    store.backend.handle("load_all_store", () => new Promise((resolve) => (release = () => resolve([...store.files]))));
    container = document.createElement("div");
    document.body.appendChild(container);
    let started!: Promise<Root>;
    act(() => {
      started = startPage(container, "");
    });
    await waitFor(() => expect(store.backend.calls.map((call) => call.command)).toEqual(["load_all_store"]));
    expect(container.innerHTML).toBe("");
    await act(async () => {
      release();
      root = await started;
    });
    await userEvent.click(within(container).getByRole("button", { name: "Open workspace wheel" }));
    expect(screen.getByRole("button", { name: "Alpha" })).toBeInTheDocument();
    // The loaded list equals what the model would write, so nothing is sent back.
    expect(store.argsOf("save_store")).toEqual([]);
  });

  it("keeps the saved list safe when it cannot be loaded, until a retry loads it", async () => {
    const store = installFakeStore({ "brambleyard-spaces": SPACES });
    store.backend.handle("load_all_store", () => Promise.reject("Permission denied (os error 13)"));
    await start("");
    const alert = screen.getByRole("alert");
    expect(within(alert).getByText("Saved workspaces could not be loaded")).toBeInTheDocument();
    expect(alert).toHaveTextContent("Permission denied (os error 13)");

    await userEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
    expect(screen.getByText("No spaces yet")).toBeInTheDocument();
    await userEvent.keyboard("{Escape}");
    expect(store.argsOf("save_store")).toEqual([]);
    expect(store.files.get("brambleyard-spaces")).toBe(SPACES);

    store.backend.handle("load_all_store", () => [...store.files]);
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    await userEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
    expect(screen.getByRole("button", { name: "Alpha" })).toBeInTheDocument();
    expect(store.files.get("brambleyard-spaces")).toBe(SPACES);
  });

  it("shows a write the back end refused until a retry lands it", async () => {
    const store = installFakeStore({ "brambleyard-spaces": SPACES });
    store.backend.handle("save_store", () => Promise.reject("Read-only file system (os error 30)"));
    await start("");
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => storeSet("brambleyard-terminal-fontsize", 15));
    const alert = await screen.findByRole("alert");
    expect(within(alert).getByText("Changes could not be saved")).toBeInTheDocument();
    expect(alert).toHaveTextContent("Read-only file system (os error 30)");

    store.backend.handle("save_store", ({ key, value }) => {
      store.files.set(key as string, value as string);
      return null;
    });
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
    expect(store.files.get("brambleyard-terminal-fontsize")).toBe("15");
  });
});

describe("the main layout in the page", () => {
  it("switches to a space picked on the wheel and names it in the title bar", async () => {
    const store = installFakeStore({ "brambleyard-spaces": SPACES });
    for (const command of ["create_pty", "resize_pty", "write_pty", "kill_pty"]) store.backend.handle(command, () => null);
    await start("");
    expect(screen.getByText("No workflow selected")).toBeInTheDocument();
    expect(screen.getByText("Select or create a workspace to begin")).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Open workspace wheel" }));
    expect(screen.getByText("Switch to")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Alpha" }));

    expect(within(screen.getByTestId("title-bar")).getByText("Alpha")).toBeInTheDocument();
    expect(screen.queryByText("Select or create a workspace to begin")).toBeNull();
    expect(store.files.get("brambleyard-active-space")).toBe('"a"');
    await waitFor(() => expect(store.argsOf("create_pty")).toHaveLength(1));
  });
});
