import { describe, expect, it, vi } from "vitest";
import { act, cleanup, render, renderHook, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ConfirmProvider, useConfirm, type Confirm, type ConfirmOptions } from "./ConfirmProvider";

function openConfirm(options: ConfirmOptions): { answer: Promise<boolean> } {
  let confirm: Confirm | null = null;
  function Capture() {
    confirm = useConfirm();
    return null;
  }
  render(
    <ConfirmProvider>
      <Capture />
    </ConfirmProvider>,
  );
  let answer!: Promise<boolean>;
  act(() => {
    answer = confirm!(options);
  });
  return { answer };
}

describe("useConfirm", () => {
  it("answers with the button pressed or false for any other way of closing", async () => {
    const cases: { name: string; options: ConfirmOptions; act: () => Promise<unknown>; answer: boolean }[] = [
      { name: "default confirm", options: { title: "Discard?" }, act: () => userEvent.click(screen.getByRole("button", { name: "Confirm" })), answer: true },
      { name: "default cancel", options: { title: "Discard?" }, act: () => userEvent.click(screen.getByRole("button", { name: "Cancel" })), answer: false },
      { name: "Escape", options: { title: "Discard?" }, act: () => userEvent.keyboard("{Escape}"), answer: false },
      { name: "close button", options: { title: "Discard?" }, act: () => userEvent.click(screen.getByRole("button", { name: "Close" })), answer: false },
      {
        name: "own labels",
        options: { title: "Delete branch?", confirmLabel: "Delete", cancelLabel: "Keep", destructive: true },
        act: () => userEvent.click(screen.getByRole("button", { name: "Delete" })),
        answer: true,
      },
    ];
    for (const { name, options, act: answerIt, answer: expected } of cases) {
      const { answer } = openConfirm(options);
      expect(screen.getByRole("dialog", { name: options.title }), name).toBeInTheDocument();
      await answerIt();
      expect(await answer, name).toBe(expected);
      expect(screen.queryByRole("dialog"), name).toBeNull();
      cleanup();
    }
  });

  it("shows the description and the destructive style when asked", () => {
    openConfirm({ title: "Clear memory?", description: "Every space's memory is removed.", destructive: true, confirmLabel: "Clear" });
    expect(screen.getByRole("dialog", { name: "Clear memory?" })).toHaveAccessibleDescription("Every space's memory is removed.");
    expect(screen.getByRole("button", { name: "Clear" }).className).toContain("bg-destructive");
    expect(screen.getByRole("button", { name: "Cancel" }).className).toContain("border-input");
  });

  it("throws outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useConfirm())).toThrow("useConfirm must be used within a ConfirmProvider");
    vi.restoreAllMocks();
  });
});
