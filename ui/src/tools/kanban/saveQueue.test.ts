import { createSaveQueue, type BoardStatus } from "./saveQueue";

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("save queue", () => {
  it("sends the second save only after the first settled, and reports the latest outcome", async () => {
    const statuses: BoardStatus[] = [];
    const queue = createSaveQueue((status) => statuses.push(status));
    const first = deferred();
    const second = deferred();
    const started: string[] = [];
    queue.enqueue(() => (started.push("first"), first.promise));
    queue.enqueue(() => (started.push("second"), second.promise));
    await flush();
    expect(started).toEqual(["first"]);

    first.reject(new Error("disk full"));
    await flush();
    expect(started).toEqual(["first", "second"]);
    // The first save's failure is not the latest outcome.
    expect(statuses).toEqual(["saving", "saving"]);

    second.resolve();
    await flush();
    expect(statuses).toEqual(["saving", "saving", "saved"]);
  });

  it.each([
    ["success", true, "saved"],
    ["failure", false, "error"],
  ])("a single save reports %s", async (_name, ok, expected) => {
    const statuses: BoardStatus[] = [];
    const queue = createSaveQueue((status) => statuses.push(status));
    queue.enqueue(() => (ok ? Promise.resolve() : Promise.reject(new Error("no"))));
    await flush();
    expect(statuses).toEqual(["saving", expected]);
  });

  it("a failed save does not stop later ones", async () => {
    const statuses: BoardStatus[] = [];
    const queue = createSaveQueue((status) => statuses.push(status));
    queue.enqueue(() => Promise.reject(new Error("no")));
    await flush();
    queue.enqueue(() => Promise.resolve());
    await flush();
    expect(statuses).toEqual(["saving", "error", "saving", "saved"]);
  });

  it("outcomes of superseded saves are not reported", async () => {
    const statuses: BoardStatus[] = [];
    const queue = createSaveQueue((status) => statuses.push(status));
    const pending = deferred();
    queue.enqueue(() => pending.promise);
    queue.supersede();
    pending.resolve();
    await flush();
    expect(statuses).toEqual(["saving"]);
  });
});
