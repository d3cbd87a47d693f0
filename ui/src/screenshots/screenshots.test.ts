import { describe, expect, it } from "vitest";
import { ageText, sizeText } from "./format";
import { keepsShape, textAnnotation, textSize } from "./annotations";
import { isTooSmall, labelBox, monitorFromQuery, rectBetween, sizeLabel } from "./overlayGeometry";
import { matchesShortcut, recordShortcut, shortcutLabel } from "./shortcut";

const key = (key: string, modifiers: Partial<Record<"ctrlKey" | "metaKey" | "shiftKey" | "altKey", boolean>> = {}, code = "") => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...modifiers,
});

describe("overlay geometry", () => {
  it("reads the monitor from the query, or none when a value is missing or a size is not positive", () => {
    expect(monitorFromQuery("?overlay=screenshot&offsetX=-5&offsetY=0&monitorWidth=2880&monitorHeight=1800")).toEqual({
      offsetX: -5,
      offsetY: 0,
      monitorWidth: 2880,
      monitorHeight: 1800,
    });
    for (const search of [
      "?overlay=screenshot",
      "?offsetX=0&offsetY=0&monitorWidth=0&monitorHeight=10",
      "?offsetX=0&offsetY=0&monitorWidth=abc&monitorHeight=10",
      "?offsetX=&offsetY=0&monitorWidth=10&monitorHeight=10",
    ])
      expect(monitorFromQuery(search), search).toBeNull();
  });

  it("labels the size in physical pixels: 100 × 50 at scale 2 shows 200 × 100", () => {
    const monitor = { offsetX: 0, offsetY: 0, monitorWidth: 2880, monitorHeight: 1800 };
    expect(sizeLabel({ x: 10, y: 10, width: 100, height: 50 }, 1440, 900, monitor)).toBe("200 × 100");
    expect(sizeLabel({ x: 10, y: 10, width: 100.4, height: 50 }, 1440, 900, null)).toBe("100 × 50");
  });

  it("puts the label above the rectangle, or below it when the top is 24 or less", () => {
    expect(labelBox({ x: 10, y: 100, width: 50, height: 40 }, 30)).toEqual({
      baseline: 94,
      boxX: 10,
      boxY: 80,
      boxWidth: 38,
      boxHeight: 18,
      textX: 14,
    });
    expect(labelBox({ x: 10, y: 24, width: 50, height: 40 }, 30).baseline).toBe(80);
    expect(labelBox({ x: 10, y: 25, width: 50, height: 40 }, 30).baseline).toBe(19);
  });

  it("drops rectangles narrower or lower than 5 units, whichever way they were dragged", () => {
    expect(rectBetween(50, 60, 10, 20)).toEqual({ x: 10, y: 20, width: 40, height: 40 });
    expect(isTooSmall(rectBetween(0, 0, 4, 40))).toBe(true);
    expect(isTooSmall(rectBetween(0, 0, 0, 0))).toBe(true);
    expect(isTooSmall(rectBetween(0, 0, 5, 5))).toBe(false);
  });
});

describe("capture shortcut", () => {
  it("matches Command+Shift+S and Control+Shift+S, not with Alt or without Shift", () => {
    const shortcut = "CommandOrControl+Shift+S";
    expect(matchesShortcut(shortcut, key("S", { metaKey: true, shiftKey: true }))).toBe(true);
    expect(matchesShortcut(shortcut, key("s", { ctrlKey: true, shiftKey: true }))).toBe(true);
    expect(matchesShortcut(shortcut, key("S", { metaKey: true, shiftKey: true, altKey: true }))).toBe(false);
    expect(matchesShortcut(shortcut, key("S", { ctrlKey: true }))).toBe(false);
    expect(matchesShortcut(shortcut, key("A", { ctrlKey: true, shiftKey: true }))).toBe(false);
    expect(matchesShortcut("Alt+Space", key(" ", { altKey: true }, "Space"))).toBe(true);
    expect(matchesShortcut("Shift+F5", key("F5", { shiftKey: true }))).toBe(true);
  });

  it("records combinations: a lone modifier changes nothing, Control+Shift is CommandOrControl+Shift", () => {
    expect(recordShortcut(key("Shift", { shiftKey: true }))).toBeNull();
    expect(recordShortcut(key("Shift", { ctrlKey: true, shiftKey: true }))).toBe("CommandOrControl+Shift");
    expect(recordShortcut(key("s", { ctrlKey: true, shiftKey: true }))).toBe("CommandOrControl+Shift+S");
    expect(recordShortcut(key(" ", { altKey: true }, "Space"))).toBe("Alt+Space");
    expect(recordShortcut(key("F5", { metaKey: true }))).toBe("CommandOrControl+F5");
    expect(recordShortcut(key("s"))).toBeNull();
  });

  it("shows CommandOrControl as Ctrl", () => {
    expect(shortcutLabel("CommandOrControl+Shift+S")).toBe("Ctrl+Shift+S");
  });
});

describe("texts", () => {
  it("ages in whole units: 90 s is 1m, 30 h is 1d", () => {
    const now = 1_700_000_000_000;
    expect(ageText(now - 5_000, now)).toBe("5s ago");
    expect(ageText(now - 90_000, now)).toBe("1m ago");
    expect(ageText(now - 3 * 3600_000, now)).toBe("3h ago");
    expect(ageText(now - 30 * 3600_000, now)).toBe("1d ago");
  });

  it("sizes: 0 B, 1023 B, 1.5 KB, MB", () => {
    expect(sizeText(0)).toBe("0 B");
    expect(sizeText(1023)).toBe("1023 B");
    expect(sizeText(1536)).toBe("1.5 KB");
    expect(sizeText(5 * 1024 * 1024 + 100_000)).toBe("5.1 MB");
  });
});

describe("annotations", () => {
  it("drops a 2 × 2 rectangle, keeps a 3-pixel one and every stroke", () => {
    const rect = (dx: number, dy: number) => ({ kind: "rect" as const, colour: "#fff", width: 5, from: { x: 10, y: 10 }, to: { x: 10 + dx, y: 10 + dy } });
    expect(keepsShape(rect(2, 2))).toBe(false);
    expect(keepsShape(rect(3, 0))).toBe(true);
    expect(keepsShape({ kind: "stroke", colour: "#fff", width: 5, points: [{ x: 1, y: 1 }] })).toBe(true);
  });

  it("adds no text for blanks and trims the rest", () => {
    expect(textAnnotation("   ", { x: 0, y: 0 }, "#fff", 20)).toBeNull();
    expect(textAnnotation(" hi ", { x: 1, y: 2 }, "#fff", 20)).toEqual({ kind: "text", colour: "#fff", size: 20, at: { x: 1, y: 2 }, text: "hi" });
    expect(textSize(5, 2)).toBe(68);
  });
});
