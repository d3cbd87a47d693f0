import "@/terminal/jsdomSupport";
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { initStore, storeGet } from "@/store/storeCache";
import { AppLauncherWorkspace } from "./AppLauncherWorkspace";
import type { LauncherApp } from "./launcherApps";

const web: LauncherApp = { id: "app-web", name: "Web", command: "npm run dev" };
const docs: LauncherApp = { id: "app-docs", name: "Docs", command: "mkdocs serve" };

let backend: FakeBackend;
let running: Set<string>;

// The back end's registry in miniature: launch, stop and remove change the running set.
async function serve(stored: Record<string, LauncherApp[]> = {}) {
  running = new Set();
  backend.handle("load_all_store", () => Object.entries(stored).map(([key, apps]) => [key, JSON.stringify(apps)]));
  backend.handle("save_store", () => null);
  backend.handle("list_running_apps", () => [...running]);
  backend.handle("launch_app", ({ id }) => (running.add(id as string), null));
  backend.handle("stop_app", ({ id }) => (running.delete(id as string), null));
  backend.handle("remove_app", ({ id }) => (running.delete(id as string), null));
  backend.handle("get_app_log", () => "");
  await initStore();
}

const callsOf = (command: string) => backend.calls.filter((call) => call.command === command).map((call) => call.args);
const row = (name: string) => screen.getAllByTitle(name)[0].closest("li") as HTMLElement;
/** The text rows the log widget shows, without trailing blanks. */
const logLines = () =>
  [...document.querySelectorAll(".xterm-rows > div")].map((line) => line.textContent!.trimEnd()).filter(Boolean);

beforeEach(() => {
  backend = installFakeBackend();
});
afterEach(() => {
  backend.uninstall();
  vi.useRealTimers();
});

test("an added app starts in the space folder, shows its log live and stops", async () => {
  await serve();
  backend.handle("get_app_log", () => "Serving HTTP on 0.0.0.0 port 8765\nfirst request\n");
  const user = userEvent.setup();
  render(<AppLauncherWorkspace spaceId="s1" workdir="/home/dev/site" enabled />);
  expect(screen.getByText("No apps yet — add one below.")).toBeInTheDocument();

  await user.type(screen.getByPlaceholderText("Command, e.g. code ."), "  python3 -m http.server 8765  {Enter}");
  const added = storeGet<LauncherApp[]>("brambleyard-launcher-apps-s1")!;
  expect(added).toEqual([{ id: expect.stringMatching(/^app-[0-9a-z]+-[0-9a-z]{0,6}$/), name: "python3 -m http.server 8765", command: "python3 -m http.server 8765" }]);
  const { id } = added[0];
  expect(screen.getByPlaceholderText("Command, e.g. code .")).toHaveValue("");
  expect(within(row("python3 -m http.server 8765")).getByRole("img", { name: "Stopped" })).toBeInTheDocument();

  await user.click(within(row("python3 -m http.server 8765")).getByRole("button", { name: "Start" }));
  expect(callsOf("launch_app")).toEqual([{ id, command: "python3 -m http.server 8765", cwd: "/home/dev/site" }]);
  expect(within(row("python3 -m http.server 8765")).getByRole("img", { name: "Running" })).toBeInTheDocument();
  expect(screen.queryByRole("log")).not.toBeInTheDocument();

  await user.click(row("python3 -m http.server 8765"));
  expect(screen.getByRole("button", { name: "Back to apps" })).toBeInTheDocument();
  expect(callsOf("get_app_log")).toEqual([{ id }]);
  await waitFor(() => expect(logLines()).toEqual(["Serving HTTP on 0.0.0.0 port 8765", "first request"]));
  act(() => {
    backend.emit(`app-log:${id}`, '127.0.0.1 - - "GET / HTTP/1.1" 200 -\n');
    backend.emit("app-log:app-other", "not this app\n");
  });
  await waitFor(() => expect(logLines()).toEqual(["Serving HTTP on 0.0.0.0 port 8765", "first request", '127.0.0.1 - - "GET / HTTP/1.1" 200 -']));

  await user.click(screen.getByRole("button", { name: "Stop" }));
  expect(callsOf("stop_app")).toEqual([{ id }]);
  expect(screen.getByRole("img", { name: "Stopped" })).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "Start" })).toBeInTheDocument();

  await user.click(screen.getByRole("button", { name: "Back to apps" }));
  expect(screen.queryByRole("log")).not.toBeInTheDocument();
  expect(row("python3 -m http.server 8765")).toBeInTheDocument();
});

test("errors show under the fields until the next start, stop or add", async () => {
  await serve({ "brambleyard-launcher-apps-s1": [web] });
  backend.handle("launch_app", () => {
    throw "No such file or directory (os error 2)";
  });
  const user = userEvent.setup();
  render(<AppLauncherWorkspace spaceId="s1" enabled={false} />);

  await user.click(within(row("Web")).getByRole("button", { name: "Start" }));
  expect(callsOf("launch_app")).toEqual([{ id: "app-web", command: "npm run dev", cwd: null }]);
  expect(screen.getByText("No such file or directory (os error 2)")).toBeInTheDocument();
  expect(within(row("Web")).getByRole("img", { name: "Stopped" })).toBeInTheDocument();

  await user.type(screen.getByPlaceholderText("Name (optional)"), "Nothing");
  await user.click(screen.getByRole("button", { name: "Add app" }));
  expect(screen.getByText("Enter a command to launch.")).toBeInTheDocument();
  expect(screen.queryByText("No such file or directory (os error 2)")).not.toBeInTheDocument();
  expect(storeGet("brambleyard-launcher-apps-s1")).toEqual([web]);
  expect(screen.getByPlaceholderText("Name (optional)")).toHaveValue("Nothing");

  await user.type(screen.getByPlaceholderText("Command, e.g. code ."), "make serve");
  await user.click(screen.getByRole("button", { name: "Add app" }));
  expect(screen.queryByText("Enter a command to launch.")).not.toBeInTheDocument();
  expect(storeGet<LauncherApp[]>("brambleyard-launcher-apps-s1")!.map(({ name, command }) => [name, command])).toEqual([
    ["Web", "npm run dev"],
    ["Nothing", "make serve"],
  ]);
});

test("the running set is polled every two seconds only while the view is enabled", async () => {
  vi.useFakeTimers();
  await serve({ "brambleyard-launcher-apps-s1": [web, docs] });
  running.add("app-docs");
  const polls = () => callsOf("list_running_apps").length;
  const { rerender } = render(<AppLauncherWorkspace spaceId="s1" enabled />);
  await act(async () => {});
  expect(polls()).toBe(1);
  expect(within(row("Docs")).getByRole("img", { name: "Running" })).toBeInTheDocument();

  running.delete("app-docs");
  running.add("app-web");
  await act(async () => vi.advanceTimersByTimeAsync(1999));
  expect(polls()).toBe(1);
  await act(async () => vi.advanceTimersByTimeAsync(1));
  expect(polls()).toBe(2);
  expect(within(row("Web")).getByRole("img", { name: "Running" })).toBeInTheDocument();
  expect(within(row("Docs")).getByRole("img", { name: "Stopped" })).toBeInTheDocument();

  rerender(<AppLauncherWorkspace spaceId="s1" enabled={false} />);
  running.clear();
  await act(async () => vi.advanceTimersByTimeAsync(10_000));
  expect(polls()).toBe(2);
  expect(within(row("Web")).getByRole("img", { name: "Running" })).toBeInTheDocument();

  rerender(<AppLauncherWorkspace spaceId="s1" enabled />);
  await act(async () => {});
  expect(polls()).toBe(3);
  expect(within(row("Web")).getByRole("img", { name: "Stopped" })).toBeInTheDocument();
});

test("remove ends the app's process and drops the entry from the stored list", async () => {
  await serve({ "brambleyard-launcher-apps-s1": [web, docs] });
  running.add("app-web");
  const user = userEvent.setup();
  render(<AppLauncherWorkspace spaceId="s1" enabled />);
  await waitFor(() => expect(within(row("Web")).getByRole("img", { name: "Running" })).toBeInTheDocument());

  await user.click(within(row("Web")).getByRole("button", { name: "Remove" }));
  expect(callsOf("remove_app")).toEqual([{ id: "app-web" }]);
  expect(screen.queryByTitle("Web")).not.toBeInTheDocument();
  expect(storeGet("brambleyard-launcher-apps-s1")).toEqual([docs]);
  expect(callsOf("launch_app")).toEqual([]);

  backend.handle("remove_app", () => {
    throw "unreachable back end";
  });
  await user.click(within(row("Docs")).getByRole("button", { name: "Remove" }));
  expect(screen.getByText("No apps yet — add one below.")).toBeInTheDocument();
  expect(storeGet("brambleyard-launcher-apps-s1")).toEqual([]);
});

test("agents' lists replace this space's list; a change of space loads that space and leaves the log screen", async () => {
  const api: LauncherApp = { id: "app-api", name: "API", command: "cargo run" };
  await serve({ "brambleyard-launcher-apps-s1": [web, docs], "brambleyard-launcher-apps-s2": [api] });
  const user = userEvent.setup();
  const { rerender } = render(<AppLauncherWorkspace spaceId="s1" enabled />);

  await user.click(row("Docs"));
  expect(screen.getByRole("log")).toBeInTheDocument();
  act(() => backend.emit("ai-control-state-changed", { area: "apps", spaceId: "s2", data: [] }));
  act(() => backend.emit("ai-control-state-changed", { area: "kanban", spaceId: "s1", data: [] }));
  expect(screen.getByRole("log")).toBeInTheDocument();

  // The selected entry is gone from the agent's list, so the list screen shows.
  act(() =>
    backend.emit("ai-control-state-changed", { area: "apps", spaceId: "s1", data: [web, { id: "app-x", name: "X" }] }),
  );
  expect(screen.queryByRole("log")).not.toBeInTheDocument();
  expect(screen.getByTitle("Web")).toBeInTheDocument();
  expect(screen.queryByTitle("Docs")).not.toBeInTheDocument();
  // The cache holds the list as the back end wrote it; the view only shows the valid entries.
  expect(storeGet("brambleyard-launcher-apps-s1")).toEqual([web, { id: "app-x", name: "X" }]);
  expect(storeGet("brambleyard-launcher-apps-s2")).toEqual([api]);
  expect(backend.calls.filter((call) => call.command === "save_store")).toEqual([]);

  await user.click(row("Web"));
  rerender(<AppLauncherWorkspace spaceId="s2" enabled />);
  expect(screen.queryByRole("log")).not.toBeInTheDocument();
  expect(screen.getByTitle("API")).toBeInTheDocument();
  expect(screen.queryByTitle("Web")).not.toBeInTheDocument();

  act(() => backend.emit("ai-control-state-changed", { area: "apps", spaceId: "s2", data: [docs] }));
  expect(screen.getByTitle("Docs")).toBeInTheDocument();
  expect(storeGet("brambleyard-launcher-apps-s2")).toEqual([docs]);
  expect(storeGet("brambleyard-launcher-apps-s1")).toEqual([web, { id: "app-x", name: "X" }]);
});
