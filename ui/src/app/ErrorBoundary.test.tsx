import { afterEach, describe, expect, it, vi } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { ErrorBoundary } from "./ErrorBoundary";

afterEach(() => vi.restoreAllMocks());

let failing = true;
function Fragile() {
  if (failing) throw new Error("layout is not a tree");
  return <p>Recovered</p>;
}

describe("ErrorBoundary", () => {
  it("logs the error with its label and shows the panel for that label", () => {
    const cases: { label?: string; line: string; logged: string }[] = [
      { label: "app", line: "The app ran into an error.", logged: "app" },
      { label: undefined, line: "This view ran into an error.", logged: "" },
    ];
    for (const { label, line, logged } of cases) {
      failing = true;
      const log = vi.spyOn(console, "error").mockImplementation(() => {});
      const { unmount } = render(
        <ErrorBoundary label={label}>
          <Fragile />
        </ErrorBoundary>,
      );
      expect(screen.getByRole("heading", { name: "Something went wrong" })).toBeInTheDocument();
      expect(screen.getByText(line)).toBeInTheDocument();
      expect(screen.getByText("layout is not a tree")).toBeInTheDocument();
      const ours = log.mock.calls.find((call) => call[0] === "[ErrorBoundary] caught error");
      expect(ours?.slice(1, 3), String(label)).toEqual([logged, new Error("layout is not a tree")]);
      expect(typeof ours?.[3]).toBe("string");
      unmount();
      vi.restoreAllMocks();
    }
  });

  it("renders the children again after Try again", async () => {
    failing = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary label="app">
        <Fragile />
      </ErrorBoundary>,
    );
    failing = false;
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(screen.getByText("Recovered")).toBeInTheDocument();
  });

  it("shows the caller's fallback and lets it reset", async () => {
    failing = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary
        fallback={(error, reset) => (
          <button
            onClick={() => {
              failing = false;
              reset();
            }}
          >
            {(error as Error).message} - retry
          </button>
        )}
      >
        <Fragile />
      </ErrorBoundary>,
    );
    await userEvent.click(screen.getByRole("button", { name: "layout is not a tree - retry" }));
    expect(screen.getByText("Recovered")).toBeInTheDocument();
  });
});
