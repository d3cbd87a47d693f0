// Saves reach the back end one at a time, in the order of the changes; the status reports the
// outcome of the latest one only.

export type BoardStatus = "loading" | "saving" | "saved" | "error";

export interface SaveQueue {
  /** Queues a save behind the previous one and reports "saving" at once. */
  enqueue(save: () => Promise<void>): void;
  /** Outcomes of saves queued so far are no longer reported (a new load took over). */
  supersede(): void;
}

export function createSaveQueue(onStatus: (status: BoardStatus) => void): SaveQueue {
  let tail: Promise<void> = Promise.resolve();
  let counter = 0;
  return {
    enqueue(save) {
      const mine = ++counter;
      onStatus("saving");
      const settled = tail.then(save).then(
        () => true,
        () => false,
      );
      tail = settled.then(() => undefined);
      void settled.then((ok) => {
        if (counter === mine) onStatus(ok ? "saved" : "error");
      });
    },
    supersede() {
      counter += 1;
    },
  };
}
