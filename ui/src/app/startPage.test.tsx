import { afterEach, describe, expect, it } from "vitest";
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { Root } from "react-dom/client";
import { installFakeStore } from "@/store/fakeStore";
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
    expect(within(container).getByRole("button", { name: "Alpha" })).toBeInTheDocument();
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

    await userEvent.type(screen.getByRole("textbox", { name: "New space name" }), "Scratch{Enter}");
    expect(await screen.findByRole("button", { name: "Scratch" })).toBeInTheDocument();
    expect(store.argsOf("save_store")).toEqual([]);
    expect(store.files.get("brambleyard-spaces")).toBe(SPACES);

    store.backend.handle("load_all_store", () => [...store.files]);
    await userEvent.click(within(alert).getByRole("button", { name: "Retry" }));
    expect(await screen.findByRole("button", { name: "Alpha" })).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Scratch" })).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(store.files.get("brambleyard-spaces")).toBe(SPACES);
  });
});

describe("the stand-in main layout", () => {
  it("creates, renames, pins and deletes spaces through the store", async () => {
    const store = installFakeStore();
    await start("");
    const saved = () => JSON.parse(store.files.get("brambleyard-spaces") ?? "null");

    await userEvent.type(screen.getByRole("textbox", { name: "New space name" }), "   {Enter}");
    expect(await screen.findByText("Name cannot be empty.")).toBeInTheDocument();

    await userEvent.type(screen.getByRole("textbox", { name: "New space name" }), "Alpha{Enter}");
    await screen.findByRole("button", { name: "Alpha" });
    const [alpha] = saved();
    expect(alpha).toMatchObject({ name: "Alpha", pinned: true });
    expect(store.files.has("brambleyard-layout-" + alpha.id)).toBe(true);
    expect(store.boards.has(alpha.id)).toBe(true);
    expect(screen.getByRole("heading", { name: "Alpha" })).toBeInTheDocument();

    await userEvent.click(screen.getByRole("button", { name: "Rename Alpha" }));
    const field = screen.getByRole("textbox", { name: "Space name" });
    await userEvent.clear(field);
    await userEvent.type(field, "Beta{Enter}");
    await userEvent.click(await screen.findByRole("button", { name: "Unpin Beta" }));
    expect(saved()).toEqual([{ ...alpha, name: "Beta", pinned: false }]);

    await userEvent.click(screen.getByRole("button", { name: "Delete Beta" }));
    await userEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(saved()).toEqual([]));
    expect(store.files.has("brambleyard-layout-" + alpha.id)).toBe(false);
    expect(store.files.has("brambleyard-active-space")).toBe(false);
    expect(store.boards.size).toBe(0);
    expect(screen.getByText("Select or create a workspace to begin")).toBeInTheDocument();
  });
});
