import { fitOnResize } from "./fitOnResize";

// A stand-in for the browser's observer and frames: the test decides when each reports.
let observed: { callback: ResizeObserverCallback; elements: Element[]; connected: boolean }[] = [];
let frames = new Map<number, FrameRequestCallback>();
let nextFrame = 1;

beforeEach(() => {
  observed = [];
  frames = new Map();
  vi.stubGlobal(
    "ResizeObserver",
    class {
      private readonly entry;
      constructor(callback: ResizeObserverCallback) {
        this.entry = { callback, elements: [] as Element[], connected: true };
        observed.push(this.entry);
      }
      observe(element: Element) {
        this.entry.elements.push(element);
      }
      disconnect() {
        this.entry.connected = false;
      }
    },
  );
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => {
    frames.set(nextFrame, callback);
    return nextFrame++;
  });
  vi.stubGlobal("cancelAnimationFrame", (id: number) => frames.delete(id));
});
afterEach(() => vi.unstubAllGlobals());

function sizedElement(width: number, height: number): HTMLElement {
  const element = document.createElement("div");
  Object.defineProperty(element, "clientWidth", { get: () => width, configurable: true });
  Object.defineProperty(element, "clientHeight", { get: () => height, configurable: true });
  return element;
}

function report(): void {
  for (const { callback, connected } of observed) if (connected) callback([], {} as ResizeObserver);
}

function runFrames(): void {
  const due = [...frames.values()];
  frames.clear();
  for (const callback of due) callback(0);
}

test("a resize fits in the observer's own report, before the next frame, and the first fit waits for a frame", () => {
  const element = sizedElement(800, 600);
  const fit = vi.fn();
  const stop = fitOnResize(element, fit);
  expect(observed[0].elements).toEqual([element]);
  expect(fit).not.toHaveBeenCalled();

  // The observer's first report comes with the element's first layout: one fit, not two.
  report();
  expect(fit).toHaveBeenCalledTimes(1);
  runFrames();
  expect(fit).toHaveBeenCalledTimes(1);

  // A window dragged larger reports on every frame; each report fits at once.
  for (let step = 0; step < 5; step++) report();
  expect(fit).toHaveBeenCalledTimes(6);
  expect(frames.size).toBe(0);

  stop();
  expect(observed[0].connected).toBe(false);
});

test("an element without a size is not fitted, and one whose layout is not ready does not throw", () => {
  const cases = [
    { name: "no width", width: 0, height: 600, fits: 0 },
    { name: "no height", width: 800, height: 0, fits: 0 },
    { name: "sized", width: 800, height: 600, fits: 2 },
  ];
  for (const { name, width, height, fits } of cases) {
    const fit = vi.fn(() => {
      throw new Error(`${name}: not laid out`);
    });
    const stop = fitOnResize(sizedElement(width, height), fit);
    runFrames();
    expect(() => report()).not.toThrow();
    expect(fit, name).toHaveBeenCalledTimes(fits);
    stop();
    observed = [];
  }
});

test("stopping cancels the first fit that has not run yet", () => {
  const fit = vi.fn();
  fitOnResize(sizedElement(800, 600), fit)();
  runFrames();
  expect(fit).not.toHaveBeenCalled();
});
