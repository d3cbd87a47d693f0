import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { openOverlayCount } from "@/kit/overlayStack";
import { AiControlProvider } from "./AiControlProvider";
import { ARMING_DELAY_MS } from "./ApprovalPrompt";
import { EXPIRED_NOTICE_MS } from "./useApprovalQueue";

let backend: FakeBackend;
let user: UserEvent;

beforeEach(() => {
  // The prompt counts its half second from its first painted frame.
  vi.useFakeTimers({
    toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "Date"],
  });
  // Testing Library lets its own zero-length waits pass on fake timers only when it finds a
  // `jest` that advances them.
  vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
  user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
  backend = installFakeBackend();
  backend.handle("resolve_mcp_approval", () => true);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  backend.uninstall();
});

/** The frames in which a request just shown is painted. */
const FRAMES_MS = 40;

/** Lets the time pass in which a request just shown takes no answer. */
const armed = () => act(async () => vi.advanceTimersByTime(FRAMES_MS + ARMING_DELAY_MS));

async function mount() {
  render(
    <AiControlProvider>
      <p>the page</p>
      <textarea aria-label="terminal" />
    </AiControlProvider>,
  );
  // The subscription is made in an effect; let it settle.
  await act(async () => {});
}

function ask(id: string, title: string, detail = "detail", from: { session?: string; agent?: string } = {}) {
  act(() => backend.emit("mcp-approval-requested", { id, title, detail, ...from }));
}

const answers = () => backend.calls.filter((call) => call.command === "resolve_mcp_approval").map((call) => call.args);

describe("AiControlProvider", () => {
  it("shows requests one at a time in arrival order and answers each", async () => {
    await mount();
    expect(screen.getByText("the page")).toBeInTheDocument();
    expect(screen.queryByRole("dialog")).toBeNull();
    ask("approval-1", "Run terminal command", "npm test");
    ask("approval-2", "Close terminal");
    ask("approval-3", "Push Git changes");
    const dialog = screen.getByRole("dialog", { name: "Run terminal command" });
    expect(dialog).toHaveAttribute("aria-modal", "false");
    expect(dialog).toHaveAttribute("aria-labelledby", "mcp-approval-title");
    expect(screen.getByText("MCP action requires approval")).toBeInTheDocument();
    expect(screen.getByText("npm test")).toBeInTheDocument();
    expect(
      screen.getByText("Only approve this if it matches the action you asked the terminal agent to perform."),
    ).toBeInTheDocument();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(openOverlayCount()).toBe(1);

    await armed();
    await user.click(screen.getByRole("button", { name: "Approve once" }));
    expect(screen.getByRole("dialog", { name: "Close terminal" })).toBeInTheDocument();
    await armed();
    await user.click(screen.getByRole("button", { name: "Reject" }));
    expect(screen.getByRole("dialog", { name: "Push Git changes" })).toBeInTheDocument();
    await armed();
    await user.click(screen.getByRole("button", { name: "Approve once" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(openOverlayCount()).toBe(0);
    expect(answers()).toEqual([
      { id: "approval-1", approved: true },
      { id: "approval-2", approved: false },
      { id: "approval-3", approved: true },
    ]);
  });

  it("leaves the keys with the terminal until the user moves to the prompt, and gives them back", async () => {
    await mount();
    const terminal = screen.getByRole("textbox", { name: "terminal" });
    terminal.focus();
    await user.keyboard("ls");
    ask("approval-1", "Delete Kanban task");
    ask("approval-2", "Delete Git branch");
    await user.keyboard(" -la");
    await armed();
    await user.keyboard("{Enter}");
    expect(terminal).toHaveFocus();
    expect(terminal).toHaveValue("ls -la\n");
    expect(answers()).toEqual([]);
    expect(screen.getByText(/press Ctrl\+Shift\+A to answer with the keyboard/)).toBeInTheDocument();

    await user.keyboard("{Control>}{Shift>}A{/Shift}{/Control}");
    expect(screen.getByRole("button", { name: "Reject" })).toHaveFocus();
    expect(terminal).toHaveValue("ls -la\n");
    await user.keyboard("{Enter}");
    expect(screen.getByRole("dialog", { name: "Delete Git branch" })).toBeInTheDocument();
    await armed();
    expect(screen.getByRole("button", { name: "Reject" })).toHaveFocus();
    await user.keyboard(" ");
    expect(answers()).toEqual([
      { id: "approval-1", approved: false },
      { id: "approval-2", approved: false },
    ]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(terminal).toHaveFocus();
    await user.keyboard("x");
    expect(terminal).toHaveValue("ls -la\nx");
  });

  it("takes the keys when the user clicks into it, before it can be answered", async () => {
    await mount();
    const terminal = screen.getByRole("textbox", { name: "terminal" });
    terminal.focus();
    ask("approval-1", "Push Git changes");
    await user.click(screen.getByText("Push Git changes"));
    expect(terminal).not.toHaveFocus();
    await armed();
    expect(screen.getByRole("button", { name: "Reject" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Approve once" }));
    expect(answers()).toEqual([{ id: "approval-1", approved: true }]);
    expect(terminal).toHaveFocus();
  });

  it("ignores Escape and clicks on the dimmed page", async () => {
    await mount();
    ask("approval-1", "Remove app launcher");
    await armed();
    await user.keyboard("{Escape}");
    const overlay = document.querySelector(".bg-black\\/40");
    expect(overlay).not.toBeNull();
    fireEvent.pointerDown(overlay!);
    fireEvent.click(overlay!);
    expect(screen.getByRole("dialog", { name: "Remove app launcher" })).toBeInTheDocument();
    expect(answers()).toEqual([]);
  });

  it("shows the detail's control characters and keeps its spaces", async () => {
    await mount();
    ask("approval-1", "Submit terminal input", "echo  hi\r\u001b[8mrm -rf ~\u009b\t");
    // Exact text: the default matcher would fold the double space.
    const detail = screen.getByText("echo  hi\\r\\x1b[8mrm -rf ~\\u009b\\t", { normalizer: (text) => text });
    expect(detail.className).toContain("whitespace-pre-wrap");
  });

  it("takes no answer in a request's first half second, so a double click answers one", async () => {
    await mount();
    ask("approval-1", "Delete Git branch");
    ask("approval-2", "Push Git changes");
    const buttons = () => ["Reject", "Approve once"].map((name) => screen.getByRole("button", { name }));
    for (const button of buttons()) expect(button).toBeDisabled();
    await user.keyboard("{Enter}");
    fireEvent.click(screen.getByRole("button", { name: "Approve once" }));
    expect(answers()).toEqual([]);

    await act(async () => vi.advanceTimersByTime(FRAMES_MS + ARMING_DELAY_MS - 20));
    expect(screen.getByRole("button", { name: "Approve once" })).toBeDisabled();
    await armed();
    for (const button of buttons()) expect(button).toBeEnabled();
    await user.dblClick(screen.getByRole("button", { name: "Approve once" }));
    expect(screen.getByRole("dialog", { name: "Push Git changes" })).toBeInTheDocument();
    for (const button of buttons()) expect(button).toBeDisabled();
    expect(answers()).toEqual([{ id: "approval-1", approved: true }]);

    await armed();
    expect(screen.getByRole("button", { name: "Reject" })).toHaveFocus();
    await user.click(screen.getByRole("button", { name: "Reject" }));
    expect(answers()).toEqual([
      { id: "approval-1", approved: true },
      { id: "approval-2", approved: false },
    ]);
  });

  it("counts the half second from the first painted frame, however late it comes", async () => {
    // A busy page paints its first frame of the prompt 300 ms late.
    const late = vi
      .spyOn(window, "requestAnimationFrame")
      .mockImplementation((callback) => setTimeout(() => callback(performance.now()), 300) as unknown as number);
    try {
      await mount();
      ask("approval-1", "Delete Git branch");
      const approve = screen.getByRole("button", { name: "Approve once" });
      // Half a second after the mount the prompt has been on screen for a moment only.
      await act(async () => vi.advanceTimersByTime(ARMING_DELAY_MS + 150));
      expect(approve).toBeDisabled();
      fireEvent.click(approve);
      expect(answers()).toEqual([]);
      await act(async () => vi.advanceTimersByTime(ARMING_DELAY_MS));
      expect(approve).toBeEnabled();
    } finally {
      late.mockRestore();
    }
  });

  it("keeps a long detail in a scrolling box with its length, and shows what the keys do", async () => {
    await mount();
    const notes = ["Up: recalls an earlier command", "Then Enter is pressed: the line runs."];
    act(() =>
      backend.emit("mcp-approval-requested", {
        id: "approval-1",
        title: "Submit terminal input",
        detail: "x".repeat(100_000),
        notes,
      }),
    );
    const box = screen.getByTestId("approval-detail");
    expect(box.className).toContain("overflow-auto");
    expect(box.className).toContain("min-h-0");
    expect(screen.getByText(/^100,000 characters/)).toBeInTheDocument();
    for (const note of notes) expect(screen.getByText(note)).toBeInTheDocument();
    // The buttons sit outside the scrolling box, so they stay on screen.
    expect(box.contains(screen.getByRole("button", { name: "Approve once" }))).toBe(false);
  });

  it("closes a request that expired with a notice and drops expired ones from the queue", async () => {
    await mount();
    ask("approval-1", "Submit terminal input");
    ask("approval-2", "Close terminal");
    ask("approval-3", "Create Git commit");
    await armed();
    act(() => backend.emit("mcp-approval-expired", { id: "approval-2" }));
    expect(screen.getByRole("dialog", { name: "Submit terminal input" })).toBeInTheDocument();
    expect(screen.queryByRole("status")).toBeNull();

    act(() => backend.emit("mcp-approval-expired", { id: "approval-1" }));
    expect(screen.getByRole("dialog", { name: "Create Git commit" })).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("The approval request expired: Submit terminal input");
    // The request that took its place was not on screen before: it waits its own half second.
    expect(screen.getByRole("button", { name: "Approve once" })).toBeDisabled();

    act(() => backend.emit("mcp-approval-expired", { id: "approval-3" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByRole("status")).toHaveTextContent("The approval request expired: Create Git commit");
    await act(async () => vi.advanceTimersByTime(EXPIRED_NOTICE_MS));
    expect(screen.queryByRole("status")).toBeNull();
    act(() => backend.emit("mcp-approval-expired", { id: "approval-9" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(answers()).toEqual([]);
  });

  it("names the asking agent, counts what waits and rejects all of one agent's requests at once", async () => {
    await mount();
    const greedy = { session: "agent-1", agent: "greedy-cli" };
    ask("approval-1", "Submit terminal input", "a", greedy);
    ask("approval-2", "Close terminal", "b", { session: "agent-2", agent: "other-cli" });
    ask("approval-3", "Submit terminal input", "c", greedy);
    ask("approval-4", "Submit terminal input", "d", greedy);
    expect(screen.getByText("4 requests waiting")).toBeInTheDocument();
    expect(screen.getByText("From greedy-cli (agent-1)")).toBeInTheDocument();
    const rejectAll = screen.getByRole("button", { name: "Reject all 3 from this agent" });
    expect(rejectAll).toBeDisabled();
    await armed();
    await user.click(rejectAll);
    expect(answers()).toEqual([
      { id: "approval-1", approved: false },
      { id: "approval-3", approved: false },
      { id: "approval-4", approved: false },
    ]);
    expect(screen.getByRole("dialog", { name: "Close terminal" })).toBeInTheDocument();
    expect(screen.getByText("From other-cli (agent-2)")).toBeInTheDocument();
    expect(screen.queryByText(/requests waiting/)).toBeNull();
    expect(screen.queryByRole("button", { name: /Reject all/ })).toBeNull();
  });

  it("tells a request its agent cancelled from one that timed out", async () => {
    await mount();
    ask("approval-1", "Submit terminal input");
    ask("approval-2", "Close terminal");
    act(() => backend.emit("mcp-approval-expired", { id: "approval-1", reason: "cancelled" }));
    expect(screen.getByRole("status")).toHaveTextContent("The agent cancelled its request: Submit terminal input");
    act(() => backend.emit("mcp-approval-expired", { id: "approval-2", reason: "timeout" }));
    expect(screen.getByRole("status")).toHaveTextContent("The approval request expired: Close terminal");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("moves on even when the answer cannot be delivered", async () => {
    backend.handle("resolve_mcp_approval", () => Promise.reject("The BrambleYard back end is not available"));
    await mount();
    ask("approval-1", "Pull Git changes");
    ask("approval-2", "Create Git commit");
    await armed();
    await user.click(screen.getByRole("button", { name: "Approve once" }));
    expect(screen.getByRole("dialog", { name: "Create Git commit" })).toBeInTheDocument();
  });

  it("skips payloads that are not requests", async () => {
    await mount();
    act(() => backend.emit("mcp-approval-requested", { id: "approval-1", title: "No detail" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
