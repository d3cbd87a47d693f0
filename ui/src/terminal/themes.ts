// The dark "bryforge" palette of the terminals.
import type { ITheme } from "@xterm/xterm";

export const bryforgeTerminalTheme: ITheme = {
  background: "#0d0d0f",
  foreground: "#ededef",
  cursor: "#22c55e",
  cursorAccent: "#0d0d0f",
  selectionBackground: "rgba(34,197,94,0.20)",
  black: "#26262a",
  brightBlack: "#52525b",
  red: "#ef4444",
  brightRed: "#f87171",
  green: "#22c55e",
  brightGreen: "#4ade80",
  yellow: "#eab308",
  brightYellow: "#facc15",
  blue: "#6b8afd",
  brightBlue: "#93b0ff",
  magenta: "#a78bfa",
  brightMagenta: "#c4b5fd",
  cyan: "#2dd4bf",
  brightCyan: "#5eead4",
  white: "#d4d4d8",
  brightWhite: "#ededef",
};

export type TerminalThemeName = "bryforge";

export const terminalThemes: Record<TerminalThemeName, ITheme> = { bryforge: bryforgeTerminalTheme };
