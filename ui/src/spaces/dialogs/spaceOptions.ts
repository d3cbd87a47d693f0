// Fixed choices of the space dialogs: colours, grid presets and the wizard's steps.

export const spaceColors = [
  { label: "Green", hue: 145 },
  { label: "Blue", hue: 220 },
  { label: "Purple", hue: 258 },
  { label: "Cyan", hue: 195 },
  { label: "Orange", hue: 30 },
  { label: "Pink", hue: 340 },
  { label: "Yellow", hue: 60 },
  { label: "Red", hue: 0 },
] as const;

export const DEFAULT_HUE = 145;

/** The CSS colour of a hue; `alpha` is a CSS alpha value such as "0.27". */
export function hueColor(hue: number, alpha?: string): string {
  return `oklch(0.55 0.18 ${hue}${alpha ? ` / ${alpha}` : ""})`;
}

export const layoutPresets = [
  { label: "Single", rows: 1, cols: 1 },
  { label: "Side by side", rows: 1, cols: 2 },
  { label: "Stacked", rows: 2, cols: 1 },
  { label: "Grid 2x2", rows: 2, cols: 2 },
] as const;

export const wizardSteps = [
  { step: 1, title: "Identity", detail: "Name, color, icon" },
  { step: 2, title: "Project", detail: "Working directory" },
  { step: 3, title: "Launch", detail: "Terminals and agents" },
] as const;

/** The tile's letter: the first character of the name, upper-cased. */
export function spaceInitial(name: string): string {
  return Array.from(name)[0]?.toUpperCase() ?? "";
}
