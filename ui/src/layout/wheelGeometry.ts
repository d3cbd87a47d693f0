// The workspace wheel's maths: which spaces ride on it, how rotation turns into a selection,
// where each tile is drawn, and the limits of scrolling, dragging and snapping.
import type { Space } from "@/spaces/space";

export const ITEM_ANGLE = 32;
export const WHEEL_RADIUS = 300;
export const CENTRE_X = -40;
export const VISIBLE_ANGLE = 100;
export const OVERSCROLL = 20;
export const WHEEL_FACTOR = 0.12;
export const DRAG_FACTOR = 0.35;
export const DRAG_THRESHOLD = 3;
export const SNAP_DELAY_MS = 180;

/** The pinned spaces, or every space when none is pinned; stored order either way. */
export function wheelSpaces(spaces: readonly Space[]): Space[] {
  const pinned = spaces.filter((space) => space.pinned);
  return pinned.length > 0 ? pinned : [...spaces];
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

export function rotationRange(count: number): number {
  return Math.max(0, count - 1) * ITEM_ANGLE;
}

export function selectedIndex(rotation: number, count: number): number | null {
  if (count === 0) return null;
  return clamp(Math.round(rotation / ITEM_ANGLE), 0, count - 1);
}

export function snappedRotation(rotation: number, count: number): number {
  return (selectedIndex(rotation, count) ?? 0) * ITEM_ANGLE;
}

/** While scrolling or dragging the wheel may run a little past either end. */
export function limitRotation(rotation: number, count: number): number {
  return clamp(rotation, -OVERSCROLL, rotationRange(count) + OVERSCROLL);
}

export function scrolledRotation(rotation: number, deltaY: number, count: number): number {
  return limitRotation(rotation + deltaY * WHEEL_FACTOR, count);
}

/** Moving the pointer down turns earlier spaces towards the selection point. */
export function draggedRotation(rotation: number, dy: number, count: number): number {
  return limitRotation(rotation - dy * DRAG_FACTOR, count);
}

/** The active space selected, or the first when it is not on the wheel. */
export function openingRotation(onWheel: readonly Space[], activeId: string | null): number {
  const index = onWheel.findIndex((space) => space.id === activeId);
  return Math.max(0, index) * ITEM_ANGLE;
}

export interface TilePlacement {
  /** Degrees from the selection point; positive below it. */
  angle: number;
  /** Tile centre from the window's left edge. */
  x: number;
  /** Tile centre below the window's vertical middle. */
  y: number;
  scale: number;
  opacity: number;
}

/** Where the tile at `index` is drawn, or null when it is too far round to be drawn. */
export function placeTile(index: number, rotation: number, selected: boolean): TilePlacement | null {
  const angle = index * ITEM_ANGLE - rotation;
  if (Math.abs(angle) > VISIBLE_ANGLE) return null;
  const radians = (angle * Math.PI) / 180;
  return {
    angle,
    x: CENTRE_X + WHEEL_RADIUS * Math.cos(radians),
    y: WHEEL_RADIUS * Math.sin(radians),
    scale: selected ? 1 : 0.72,
    opacity: selected ? 1 : 0.65 - 0.4 * Math.min(1, Math.abs(angle) / VISIBLE_ANGLE),
  };
}
