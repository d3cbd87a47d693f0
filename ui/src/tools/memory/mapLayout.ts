// The Memory map's geometry: where the drawn nodes sit, which edges can be drawn, the colours,
// and the zoom and pan maths of its view transform.
import type { UiEdge, UiGraph, UiNode } from "@/ipc/memory";

export const VIEW_WIDTH = 640;
export const VIEW_HEIGHT = 480;
export const CENTRE = { x: VIEW_WIDTH / 2, y: VIEW_HEIGHT / 2 } as const;
export const MAX_DRAWN_NODES = 50;
export const RING_SIZE = 12;
export const RING_RADIUS = 112;
export const LABEL_LENGTH = 25;
export const MIN_SCALE = 0.35;
export const MAX_SCALE = 4;
export const ZOOM_STEP = 1.25;
export const WHEEL_RATE = 0.0015;

export const MAP_KINDS = ["file", "symbol", "decision", "task", "session", "test"] as const;

const KIND_COLOURS: Record<string, string> = {
  file: "#3b82f6",
  symbol: "#22c55e",
  decision: "#a855f7",
  task: "#f59e0b",
  session: "#06b6d4",
  test: "#ef4444",
};
const OTHER_COLOUR = "#64748b";

export function kindColour(kind: string): string {
  return Object.hasOwn(KIND_COLOURS, kind) ? KIND_COLOURS[kind] : OTHER_COLOUR;
}

export interface PlacedNode {
  node: UiNode;
  x: number;
  y: number;
}

export interface MapLayout {
  nodes: PlacedNode[];
  edges: { edge: UiEdge; from: PlacedNode; to: PlacedNode }[];
}

/** The first node in the centre, the rest on rings of twelve, each ring starting at the top. */
export function placeNodes(nodes: readonly UiNode[]): PlacedNode[] {
  const drawn = nodes.slice(0, MAX_DRAWN_NODES);
  const count = Math.max(drawn.length, 1);
  return drawn.map((node, index) => {
    if (index === 0) return { node, x: CENTRE.x, y: CENTRE.y };
    const ring = 1 + Math.floor((index - 1) / RING_SIZE);
    const place = (index - 1) % RING_SIZE;
    const onRing = Math.min(RING_SIZE, count - 1 - (ring - 1) * RING_SIZE);
    const angle = (place / Math.max(onRing, 1)) * 2 * Math.PI - Math.PI / 2;
    const radius = ring * RING_RADIUS;
    return { node, x: CENTRE.x + Math.cos(angle) * radius, y: CENTRE.y + Math.sin(angle) * radius };
  });
}

/** The drawn nodes and the edges whose two ends are both drawn. */
export function layoutGraph(graph: UiGraph): MapLayout {
  const nodes = placeNodes(graph.nodes);
  const byId = new Map(nodes.map((placed) => [placed.node.id, placed]));
  const edges: MapLayout["edges"] = [];
  for (const edge of graph.edges) {
    const from = byId.get(edge.source);
    const to = byId.get(edge.target);
    if (from && to) edges.push({ edge, from, to });
  }
  return { nodes, edges };
}

export function nodeLabel(label: string): string {
  return Array.from(label).slice(0, LABEL_LENGTH).join("");
}

export interface ViewTransform {
  x: number;
  y: number;
  scale: number;
}

export const INITIAL_VIEW: ViewTransform = { x: 0, y: 0, scale: 1 };

/** Zooms to `scale` (clamped) so the drawing point under `anchor` stays where it is. */
export function zoomTo(view: ViewTransform, scale: number, anchor: { x: number; y: number } = CENTRE): ViewTransform {
  const next = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
  const ratio = next / view.scale;
  return {
    x: anchor.x - (anchor.x - view.x) * ratio,
    y: anchor.y - (anchor.y - view.y) * ratio,
    scale: next,
  };
}

export function wheelScale(scale: number, deltaY: number): number {
  return scale * Math.exp(-deltaY * WHEEL_RATE);
}

/** A distance on screen, in view-box units, for a map shown `width` × `height` pixels. */
export function toViewUnits(dx: number, dy: number, width: number, height: number): { x: number; y: number } {
  return {
    x: width > 0 ? (dx * VIEW_WIDTH) / width : 0,
    y: height > 0 ? (dy * VIEW_HEIGHT) / height : 0,
  };
}

export function zoomPercent(view: ViewTransform): string {
  return `${Math.round(view.scale * 100)}%`;
}
