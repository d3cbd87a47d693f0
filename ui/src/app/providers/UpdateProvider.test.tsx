import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render } from "@testing-library/react";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { UpdateProvider, useUpdate, type UpdateValue } from "./UpdateProvider";

const HOUR = 3_600_000;

let backend: FakeBackend;
let update!: UpdateValue;

function Probe() {
  update = useUpdate();
  return null;
}

/** Answers the next checks in order; a function answer may stay pending. */
function answerChecks(...answers: (() => unknown)[]) {
  backend.handle("shell:updater.check", () => (answers.shift() ?? (() => null))());
}

const settle = () => act(async () => {});
const count = (command: string) => backend.calls.filter((call) => call.command === command).length;

beforeEach(() => {
  vi.useFakeTimers();
  backend = installFakeBackend();
  backend.handle("shell:app.version", () => "1.0.1");
});

afterEach(() => {
  vi.useRealTimers();
  backend.uninstall();
});

describe("UpdateProvider", () => {
  it("learns the version and checks at mount and then every hour", async () => {
    answerChecks(() => null, () => null, () => ({ version: "1.1.0" }));
    render(<UpdateProvider><Probe /></UpdateProvider>);
    await settle();
    expect(update).toMatchObject({ currentVersion: "1.0.1", latestVersion: null, status: "idle" });
    expect(backend.calls.find((call) => call.command === "shell:updater.check")?.args).toEqual({ timeout: 15_000 });

    await act(async () => vi.advanceTimersByTime(HOUR - 1));
    expect(count("shell:updater.check")).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(count("shell:updater.check")).toBe(2);
    expect(update.status).toBe("idle");
    await act(async () => vi.advanceTimersByTime(HOUR));
    expect(update).toMatchObject({ latestVersion: "1.1.0", status: "available" });
  });

  it("ignores failures of the version query and of checks", async () => {
    backend.handle("shell:app.version", () => Promise.reject("command shell:app.version not found"));
    answerChecks(() => Promise.reject("timed out"), () => ({ version: "1.2.0" }), () => Promise.reject("offline"));
    render(<UpdateProvider><Probe /></UpdateProvider>);
    await settle();
    expect(update).toMatchObject({ currentVersion: "", latestVersion: null, status: "idle" });
    await act(async () => vi.advanceTimersByTime(HOUR));
    expect(update).toMatchObject({ latestVersion: "1.2.0", status: "available" });
    await act(async () => vi.advanceTimersByTime(HOUR));
    expect(update).toMatchObject({ latestVersion: "1.2.0", status: "available" });
  });

  it("downloads, installs and restarts; a newer find during the download keeps it downloading", async () => {
    answerChecks(() => ({ version: "1.1.0" }), () => ({ version: "1.2.0" }));
    let finishInstall!: () => void;
    backend.handle("shell:updater.download_and_install", () => new Promise<null>((resolve) => (finishInstall = () => resolve(null))));
    backend.handle("shell:process.relaunch", () => null);
    render(<UpdateProvider><Probe /></UpdateProvider>);
    await settle();

    let installing!: Promise<void>;
    act(() => {
      installing = update.install();
    });
    expect(update.status).toBe("downloading");
    await act(async () => vi.advanceTimersByTime(HOUR));
    expect(update).toMatchObject({ latestVersion: "1.2.0", status: "downloading" });

    await act(async () => {
      finishInstall();
      await installing;
    });
    expect(count("shell:process.relaunch")).toBe(1);
    expect(update).toMatchObject({ status: "downloading", failure: null });
  });

  it("tells a failed installation from a restart that failed after it", async () => {
    const cases: {
      name: string;
      install: () => unknown;
      relaunch: () => unknown;
      failure: string;
      relaunches: number;
      afterCheck: string;
    }[] = [
      {
        name: "install fails",
        install: () => Promise.reject("signature mismatch"),
        relaunch: () => null,
        failure: "install",
        relaunches: 0,
        afterCheck: "available",
      },
      {
        name: "restart fails",
        install: () => null,
        relaunch: () => Promise.reject("exec failed"),
        failure: "restart",
        relaunches: 1,
        afterCheck: "error",
      },
    ];
    for (const c of cases) {
      backend = installFakeBackend();
      answerChecks(() => ({ version: "1.1.0" }), () => ({ version: "1.1.0" }));
      backend.handle("shell:updater.download_and_install", c.install);
      backend.handle("shell:process.relaunch", c.relaunch);
      const view = render(<UpdateProvider><Probe /></UpdateProvider>);
      await settle();
      await act(() => update.install());
      expect(update, c.name).toMatchObject({ status: "error", failure: c.failure });
      expect(count("shell:process.relaunch"), c.name).toBe(c.relaunches);
      // Once installed, a later check finding the same version must not offer it again.
      await act(async () => vi.advanceTimersByTime(HOUR));
      expect(update.status, c.name).toBe(c.afterCheck);
      view.unmount();
    }
  });

  it("dismissing a failed installation offers the update again", async () => {
    answerChecks(() => ({ version: "1.1.0" }));
    backend.handle("shell:updater.download_and_install", () => Promise.reject("disk full"));
    render(<UpdateProvider><Probe /></UpdateProvider>);
    await settle();
    await act(() => update.install());
    act(() => update.dismissError());
    expect(update).toMatchObject({ status: "available", failure: null, latestVersion: "1.1.0" });
  });

  it("does nothing on install without a found update", async () => {
    render(<UpdateProvider><Probe /></UpdateProvider>);
    await settle();
    await act(() => update.install());
    expect(update.status).toBe("idle");
    expect(count("shell:updater.download_and_install")).toBe(0);
  });

  it("stops checking and drops late answers once unmounted", async () => {
    let answer!: (value: unknown) => void;
    answerChecks(() => new Promise((resolve) => (answer = resolve)));
    const view = render(<UpdateProvider><Probe /></UpdateProvider>);
    await settle();
    const seen = update;
    view.unmount();
    await act(async () => answer({ version: "9.9.9" }));
    await act(async () => vi.advanceTimersByTime(3 * HOUR));
    expect(count("shell:updater.check")).toBe(1);
    expect(seen.latestVersion).toBeNull();
  });
});
