import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { initStore, storeGet } from "@/store/storeCache";
import { BrowserWorkspace, type BrowserWorkspaceProps } from "./BrowserWorkspace";
import { HOME_PAGE } from "./settings";

interface FakeView {
  url: string;
  x: number;
  y: number;
  width: number;
  height: number;
  scripts: string[];
}

/** A creation held open until the test lets it succeed or fail. */
interface HeldCreate {
  succeed(): Promise<void>;
  fail(error: unknown): Promise<void>;
}

let backend: FakeBackend;
let views: Map<string, FakeView>;
let stored: Map<string, string>;
let createAnswers: (() => Promise<void> | void)[];
let frameBox: { left: number; top: number; width: number; height: number };

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function installShell({ desktop = true, store = {} as Record<string, string> } = {}) {
  backend = installFakeBackend({ desktop });
  views = new Map();
  stored = new Map(Object.entries(store));
  createAnswers = [];
  backend.handle("load_all_store", () => [...stored]);
  backend.handle("save_store", ({ key, value }) => void stored.set(key as string, value as string));
  backend.handle("shell:webview.list", () => [{ label: "main" }, ...[...views.keys()].map((label) => ({ label }))]);
  backend.handle("shell:webview.create", async ({ label, url, x, y, width, height }) => {
    await createAnswers.shift()?.();
    if (views.has(label as string)) throw `a webview with label \`${label}\` already exists`;
    views.set(label as string, { url, x, y, width, height, scripts: [] } as FakeView);
  });
  const view = (label: unknown) => {
    const found = views.get(label as string);
    if (!found) throw `webview ${label} not found`;
    return found;
  };
  backend.handle("shell:webview.set_position", ({ label, x, y }) => void Object.assign(view(label), { x, y }));
  backend.handle("shell:webview.set_size", ({ label, width, height }) => void Object.assign(view(label), { width, height }));
  backend.handle("shell:webview.close", ({ label }) => void (view(label) && views.delete(label as string)));
  backend.handle("eval_webview", ({ label, script }) => void view(label).scripts.push(script as string));
  backend.handle("prepare_region_screenshot", () => Promise.reject("not available"));
  await initStore();
}

function holdCreate(): HeldCreate {
  let release!: (error?: unknown) => void;
  const gate = new Promise<void>((resolve, reject) => {
    release = (error) => (error === undefined ? resolve() : reject(error));
  });
  createAnswers.push(() => gate);
  return {
    succeed: async () => {
      release();
      await settle();
    },
    fail: async (error) => {
      release(error);
      await settle();
    },
  };
}

function renderBrowser(props: BrowserWorkspaceProps) {
  const result = render(<BrowserWorkspace {...props} />);
  const update = (next: Partial<BrowserWorkspaceProps>) => result.rerender(<BrowserWorkspace {...props} {...next} />);
  return { ...result, update };
}

const placement = (view: FakeView | undefined) => view && { x: view.x, y: view.y, width: view.width, height: view.height };
const PARKED = { x: -10000, y: -10000, width: 1, height: 1 };
const addressField = () => screen.getByRole<HTMLInputElement>("textbox", { name: "Address" });

beforeEach(() => {
  vi.useFakeTimers();
  frameBox = { left: 100.4, top: 50.6, width: 400.4, height: 300.5 };
  vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
    const box = this.dataset.testid === "browser-frame" ? frameBox : { left: 0, top: 0, width: 0, height: 0 };
    return { ...box, x: box.left, y: box.top, right: box.left + box.width, bottom: box.top + box.height, toJSON() {} } as DOMRect;
  });
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  backend.uninstall();
});

describe("BrowserWorkspace in the desktop shell", () => {
  it("opens the stored, else the default, else the home address under a label of the space", async () => {
    interface Case {
      name: string;
      spaceId: string;
      store: Record<string, string>;
      defaultUrl?: string;
      field: string;
      url: string;
      label: string;
    }
    const cases: Case[] = [
      {
        name: "stored",
        spaceId: "s1",
        store: { "brambleyard-browser-s1": '"localhost:5173"' },
        defaultUrl: "https://d.test/",
        field: "localhost:5173",
        url: "https://localhost:5173",
        label: "browser-s1-1",
      },
      {
        name: "default",
        spaceId: "my space!",
        store: {},
        defaultUrl: "d.test",
        field: "d.test",
        url: "https://d.test",
        label: "browser-my-space--1",
      },
      { name: "neither", spaceId: "s3", store: {}, field: HOME_PAGE, url: HOME_PAGE, label: "browser-s3-1" },
    ];
    for (const c of cases) {
      await installShell({ store: c.store });
      const { unmount } = renderBrowser({ spaceId: c.spaceId, defaultUrl: c.defaultUrl });
      await settle();
      expect(addressField().value, c.name).toBe(c.field);
      expect([...views.keys()], c.name).toEqual([c.label]);
      expect(views.get(c.label), c.name).toMatchObject({ url: c.url, x: 100, y: 51, width: 400, height: 301 });
      unmount();
      await settle();
      expect(views.size, c.name).toBe(0);
    }
  });

  it("parks the view while hidden or covered, never closing it, and places it again when shown", async () => {
    await installShell();
    const { update } = renderBrowser({ spaceId: "park" });
    await settle();
    const view = () => views.get("browser-park-1");
    expect(placement(view())).toEqual({ x: 100, y: 51, width: 400, height: 301 });

    const steps: { name: string; props: Partial<BrowserWorkspaceProps>; box?: typeof frameBox; placed: object }[] = [
      { name: "tool hidden", props: { isVisible: false }, placed: PARKED },
      {
        name: "shown again",
        props: { isVisible: true },
        box: { left: 20, top: 30, width: 200, height: 100 },
        placed: { x: 20, y: 30, width: 200, height: 100 },
      },
      { name: "overlay open", props: { isOverlayOpen: true }, placed: PARKED },
      { name: "overlay closed", props: { isOverlayOpen: false }, placed: { x: 20, y: 30, width: 200, height: 100 } },
    ];
    for (const step of steps) {
      if (step.box) frameBox = step.box;
      update(step.props);
      await wait(200);
      expect(placement(view()), step.name).toEqual(step.placed);
    }

    frameBox = { left: 0, top: 40, width: 640, height: 480 };
    act(() => void window.dispatchEvent(new Event("resize")));
    await wait(79);
    expect(placement(view()), "before the wait").toEqual({ x: 20, y: 30, width: 200, height: 100 });
    await wait(1);
    expect(placement(view()), "after the wait").toEqual({ x: 0, y: 40, width: 640, height: 480 });

    update({ isOverlayOpen: true });
    act(() => void window.dispatchEvent(new Event("resize")));
    await wait(200);
    expect(placement(view()), "resized while covered").toEqual(PARKED);
    expect([...views.keys()]).toEqual(["browser-park-1"]);
    expect(backend.calls.filter((call) => call.command === "shell:webview.create")).toHaveLength(1);
  });

  it("waits for the frame to have a size before creating the view", async () => {
    await installShell();
    frameBox = { left: 0, top: 0, width: 0, height: 0 };
    renderBrowser({ spaceId: "late" });
    await wait(100);
    expect(views.size).toBe(0);
    frameBox = { left: 8, top: 8, width: 300, height: 200 };
    await wait(20);
    expect(placement(views.get("browser-late-1"))).toEqual({ x: 8, y: 8, width: 300, height: 200 });
  });

  it("closes a view whose creation lands after the tool went away", async () => {
    await installShell();
    const held = holdCreate();
    const { unmount } = renderBrowser({ spaceId: "gone" });
    await settle();
    unmount();
    await settle();
    await held.succeed();
    expect(views.size).toBe(0);
  });

  it("parks a view made while the tool was hidden and applies a navigation asked for meanwhile", async () => {
    await installShell();
    const held = holdCreate();
    const { update } = renderBrowser({ spaceId: "meanwhile" });
    await settle();
    fireEvent.focus(addressField());
    fireEvent.change(addressField(), { target: { value: "localhost:3000" } });
    fireEvent.keyDown(addressField(), { key: "Enter" });
    update({ isVisible: false });
    await held.succeed();
    await wait(200);
    const view = views.get("browser-meanwhile-1")!;
    expect(view.url).toBe(HOME_PAGE);
    expect(view.scripts).toEqual(['location.href = "https://localhost:3000"']);
    expect(placement(view)).toEqual(PARKED);
    expect(stored.get("brambleyard-browser-meanwhile")).toBe('"https://localhost:3000"');
  });

  it("shows a failed creation with its text and makes the view again only on retry", async () => {
    await installShell();
    const held = holdCreate();
    const { update } = renderBrowser({ spaceId: "retry" });
    await settle();
    await held.fail("Window not found");
    expect(screen.getByRole("alert")).toHaveTextContent("Failed to load");
    expect(screen.getByRole("alert")).toHaveTextContent("Window not found");
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();

    update({ isVisible: false });
    update({ isVisible: true });
    await wait(200);
    expect(views.size).toBe(0);

    fireEvent.click(screen.getByRole("button", { name: "retry" }));
    await settle();
    expect(screen.queryByRole("alert")).not.toBeInTheDocument();
    expect([...views.keys()]).toEqual(["browser-retry-2"]);
  });

  it("closes stale views of its own space only, never those of look-alike spaces", async () => {
    await installShell();
    for (const label of ["browser-a-7", "browser-a-1-1", "browser-ab-1", "browser-a"]) {
      views.set(label, { url: "", x: 0, y: 0, width: 1, height: 1, scripts: [] });
    }
    const { unmount } = renderBrowser({ spaceId: "a" });
    await settle();
    expect([...views.keys()].sort()).toEqual(["browser-a", "browser-a-1", "browser-a-1-1", "browser-ab-1"]);
    unmount();
    await settle();
    expect([...views.keys()].sort()).toEqual(["browser-a", "browser-a-1-1", "browser-ab-1"]);
  });

  it("applies agents' browser changes for its own space only", async () => {
    await installShell();
    renderBrowser({ spaceId: "agent" });
    await settle();
    const view = views.get("browser-agent-1")!;
    const own = (data: unknown) => ({ area: "browser", spaceId: "agent", data });
    const cases: { name: string; change: unknown; script?: string }[] = [
      {
        name: "navigate",
        change: own({ action: "navigate", url: "http://localhost:3000" }),
        script: 'location.href = "http://localhost:3000"',
      },
      { name: "back", change: own({ action: "back" }), script: "history.back()" },
      { name: "forward", change: own({ action: "forward" }), script: "history.forward()" },
      { name: "reload", change: own({ action: "reload" }), script: "location.reload()" },
      { name: "other space", change: { area: "browser", spaceId: "elsewhere", data: { action: "reload" } } },
      { name: "other area", change: { area: "git", spaceId: "agent", data: { action: "reload" } } },
      { name: "empty url", change: own({ action: "navigate", url: "" }) },
      { name: "unknown action", change: own({ action: "close" }) },
      { name: "data not an object", change: own("reload") },
      { name: "data a list", change: own(["reload"]) },
    ];
    for (const c of cases) {
      view.scripts.length = 0;
      act(() => backend.emit("ai-control-state-changed", c.change));
      expect(view.scripts, c.name).toEqual(c.script ? [c.script] : []);
    }
    expect(addressField().value).toBe("http://localhost:3000");
    // The back end stored the agent's address; the view only takes it into the cache.
    expect(storeGet("brambleyard-browser-agent")).toBe("http://localhost:3000");
    expect(stored.get("brambleyard-browser-agent")).toBeUndefined();
  });

  it("drives the page from the toolbar, the address field and the keys", async () => {
    await installShell();
    renderBrowser({ spaceId: "bar" });
    await settle();
    await wait(1000);
    const view = views.get("browser-bar-1")!;
    const field = addressField();

    fireEvent.click(screen.getByTitle("Back (Alt+Left)"));
    fireEvent.click(screen.getByTitle("Forward (Alt+Right)"));
    expect(view.scripts).toEqual(["history.back()", "history.forward()"]);
    expect(screen.getByRole("progressbar")).toBeInTheDocument();
    fireEvent.click(screen.getByTitle("Stop"));
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();
    fireEvent.click(screen.getByTitle("Reload (Ctrl+R)"));
    expect(view.scripts.at(-1)).toBe("location.reload()");
    await wait(3000 + 280);
    expect(screen.queryByRole("progressbar")).not.toBeInTheDocument();

    act(() => field.focus());
    fireEvent.change(field, { target: { value: "hello world" } });
    expect(screen.getByRole("button", { name: "Clear address" })).toBeInTheDocument();
    fireEvent.keyDown(field, { key: "Enter" });
    expect(document.activeElement).not.toBe(field);
    expect(field.value).toMatch(/\/search\?q=hello%20world$/);
    expect(view.scripts.at(-1)).toBe("location.href = " + JSON.stringify(field.value));
    expect(screen.getByTestId("address-lock")).toBeInTheDocument();

    const before = view.scripts.length;
    act(() => field.focus());
    fireEvent.change(field, { target: { value: "discarded" } });
    fireEvent.mouseDown(screen.getByRole("button", { name: "Clear address" }));
    expect(field.value).toBe("");
    fireEvent.keyDown(field, { key: "Escape" });
    expect(field.value).toMatch(/\/search\?q=hello%20world$/);
    expect(view.scripts.length).toBe(before);

    const selectAll = fireEvent.keyDown(window, { key: "l", ctrlKey: true });
    await wait(20);
    expect(selectAll).toBe(false);
    expect(document.activeElement).toBe(field);
    expect([field.selectionStart, field.selectionEnd]).toEqual([0, field.value.length]);
    act(() => field.blur());

    expect(fireEvent.keyDown(window, { key: "r", metaKey: true })).toBe(false);
    expect(view.scripts.at(-1)).toBe("location.reload()");

    fireEvent.click(screen.getByRole("button", { name: "Fullscreen" }));
    expect(screen.getByTitle("Exit fullscreen (Esc)")).toBeInTheDocument();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByTitle("Fullscreen")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Screenshot" }));
    await settle();
    expect(backend.calls.filter((call) => call.command === "prepare_region_screenshot")).toHaveLength(1);
  });

  it("leaves keys alone while hidden", async () => {
    await installShell();
    renderBrowser({ spaceId: "quiet", isVisible: false });
    await settle();
    expect(fireEvent.keyDown(window, { key: "r", ctrlKey: true })).toBe(true);
    expect(views.size).toBe(0);
  });
});

describe("BrowserWorkspace outside the desktop shell", () => {
  it("shows the address in a sandboxed inline frame made anew for each address", async () => {
    await installShell({ desktop: false, store: { "brambleyard-browser-web": '"localhost:8080"' } });
    renderBrowser({ spaceId: "web" });
    await settle();
    const frame = screen.getByTitle("Browser for web");
    expect(frame.tagName).toBe("IFRAME");
    expect(frame).toHaveAttribute("src", "https://localhost:8080");
    expect(frame).toHaveAttribute("sandbox", "allow-same-origin allow-scripts allow-forms allow-popups allow-downloads");
    expect(frame).toHaveAttribute("referrerpolicy", "no-referrer");

    const navigate = { action: "navigate", url: "http://127.0.0.1:9000/" };
    act(() => backend.emit("ai-control-state-changed", { area: "browser", spaceId: "web", data: navigate }));
    const next = screen.getByTitle("Browser for web");
    expect(next).not.toBe(frame);
    expect(next).toHaveAttribute("src", "http://127.0.0.1:9000/");
    expect(backend.calls.filter((call) => call.command.startsWith("shell:webview."))).toEqual([]);
  });
});
