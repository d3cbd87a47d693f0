import { beforeEach, expect, test, vi } from "vitest";

const calls: string[] = [];
vi.mock("../terminalSession", () => ({
  focusPane: (paneId: string) => calls.push(`focus ${paneId}`),
  typeIntoPane: (paneId: string, text: string, pressEnter: boolean) => calls.push(`type ${paneId} ${text} ${pressEnter}`),
  terminalSessions: { destroy: (paneId: string) => calls.push(`destroy ${paneId}`) },
}));

// A fresh copy each time: the loader keeps its state per page.
async function freshWidget() {
  vi.resetModules();
  return import("./terminalWidget");
}

beforeEach(() => {
  calls.length = 0;
});

test("before any pane asked for the widget, focus and end touch nothing and load nothing", async () => {
  const widget = await freshWidget();
  widget.focusPane("a");
  widget.destroySession("a");
  await new Promise((resolve) => setTimeout(resolve, 0));
  expect(calls).toEqual([]);
  widget.typeIntoPane("a", "ls", true);
  await vi.waitFor(() => expect(calls).toEqual(["type a ls true"]));
});

test("calls made while the widget loads run in the order made, then at once", async () => {
  const widget = await freshWidget();
  const load = widget.loadTerminalSessions();
  widget.typeIntoPane("a", "one");
  widget.focusPane("a");
  widget.destroySession("b");
  expect(calls).toEqual([]);
  await load;
  await vi.waitFor(() => expect(calls).toEqual(["type a one false", "focus a", "destroy b"]));
  widget.focusPane("c");
  expect(calls.at(-1)).toBe("focus c");
});
