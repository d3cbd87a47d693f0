import { installFakeBackend } from "@/ipc/testing";
import { initStore } from "@/store/storeCache";
import { clampTerminalFontSize, readTerminalFontSize, saveTerminalFontSize } from "./fontSize";

test.each([
  [13, 13],
  [7, 8],
  [40, 28],
  [12.6, 13],
  [Number.NaN, 13],
  [Number.NEGATIVE_INFINITY, 13],
  ["20", 13],
])("clampTerminalFontSize(%s) is %s", (n, expected) => {
  expect(clampTerminalFontSize(n)).toBe(expected);
});

test("stored sizes are read clamped and saved sizes are clamped first", async () => {
  const backend = installFakeBackend();
  backend.handle("load_all_store", () => [["brambleyard-terminal-fontsize", "40"]]);
  backend.handle("save_store", () => null);
  await initStore();
  expect(readTerminalFontSize()).toBe(28);
  expect(saveTerminalFontSize(3)).toBe(8);
  expect(readTerminalFontSize()).toBe(8);
  expect(backend.calls.at(-1)).toEqual({ command: "save_store", args: { key: "brambleyard-terminal-fontsize", value: "8" } });
  backend.uninstall();
});
