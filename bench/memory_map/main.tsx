// The two pages of the map benchmark, picked by the query: "?page=view" shows the Memory tool on
// its Map tab over a fake back end, "?page=bare" draws the same SVG elements by hand. Both offer
// window.__bench.update() (a "memory-updated" event to the repainted map) and zoom() (one zoom
// step to the repainted map), each resolving to the milliseconds it took.
import { createRoot } from "react-dom/client";
import { ConfirmProvider } from "@/app/ConfirmProvider";
import { installFakeBackend } from "@/ipc/testing";
import type { UiGraph } from "@/ipc/memory";
import { MemoryWorkspace } from "@/tools/memory/MemoryWorkspace";
import { kindColour, layoutGraph, nodeLabel, ZOOM_STEP } from "@/tools/memory/mapLayout";
import "@/index.css";

const KINDS = ["file", "symbol", "decision", "task", "session", "test"];
const NODES = 50;
const EDGES = 200;

// Every round's graph differs in its labels, so each update repaints every label.
function makeGraph(round: number): UiGraph {
  const nodes = Array.from({ length: NODES }, (_, index) => ({
    id: `node-${index}`,
    kind: KINDS[index % KINDS.length],
    label: `src/module_${index}/file_${round}.ts`,
    summary: null,
    freshness: index % 7 === 0 ? "stale" : "fresh",
    source: null,
    metadata: {},
  }));
  const edges = Array.from({ length: EDGES }, (_, index) => ({
    id: `edge-${index}`,
    source: `node-${index % NODES}`,
    target: `node-${(index * 7 + 1 + round) % NODES}`,
    kind: index % 2 ? "imports" : "contains",
  }));
  return { nodes, edges };
}

// After the next frame has been painted.
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

function until(check: () => boolean): Promise<void> {
  return new Promise((resolve) => {
    if (check()) return resolve();
    const observer = new MutationObserver(() => {
      if (!check()) return;
      observer.disconnect();
      resolve();
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

const firstLabel = () => document.querySelector("[data-testid=map-node] text")?.textContent ?? "";
const transform = () => document.querySelector("[data-testid=map-view]")?.getAttribute("transform") ?? "";

let round = 0;

function startView() {
  const backend = installFakeBackend();
  backend.handle("memory_status", () => ({
    enabled: true, state: "ready", indexedFiles: 50, symbols: 0, nodes: 50, edges: 200, databaseBytes: 4096,
    lastIndexedAt: null, branch: "main", commit: null, message: null,
  }));
  backend.handle("memory_graph", () => makeGraph(round));
  createRoot(document.getElementById("root")!).render(
    <ConfirmProvider>
      <MemoryWorkspace spaceId="bench" workdir="/bench" enabled />
    </ConfirmProvider>,
  );
  return {
    async ready() {
      await until(() => document.querySelector("[role=tab]") !== null);
      (Array.from(document.querySelectorAll<HTMLButtonElement>("[role=tab]")).find((tab) => tab.textContent === "Map"))!.click();
      await until(() => document.querySelectorAll("[data-testid=map-node]").length === NODES);
      await painted();
    },
    async update() {
      round += 1;
      const want = nodeLabel(makeGraph(round).nodes[0].label);
      const started = performance.now();
      backend.emit("memory-updated", { spaceId: "bench", result: null, error: null });
      await until(() => firstLabel() === want);
      await painted();
      return performance.now() - started;
    },
    async zoom(inward: boolean) {
      const before = transform();
      const started = performance.now();
      document.querySelector<HTMLButtonElement>(`[aria-label="${inward ? "Zoom in" : "Zoom out"}"]`)!.click();
      await until(() => transform() !== before);
      await painted();
      return performance.now() - started;
    },
  };
}

function startBare() {
  const ns = "http://www.w3.org/2000/svg";
  const root = document.getElementById("root")!;
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 640 480");
  svg.style.width = "100%";
  const view = document.createElementNS(ns, "g");
  svg.append(view);
  root.append(svg);
  let scale = 1;
  const element = (name: string, attributes: Record<string, string | number>, text?: string) => {
    const made = document.createElementNS(ns, name);
    for (const [key, value] of Object.entries(attributes)) made.setAttribute(key, String(value));
    if (text !== undefined) made.textContent = text;
    return made;
  };
  const draw = (graph: UiGraph) => {
    const layout = layoutGraph(graph);
    const parts: Element[] = [];
    for (const { edge, from, to } of layout.edges) {
      const group = element("g", {});
      group.append(
        element("line", { x1: from.x, y1: from.y, x2: to.x, y2: to.y, stroke: "#242427", "stroke-width": 1 }),
        element("text", { x: (from.x + to.x) / 2, y: (from.y + to.y) / 2 - 3, "font-size": 7, "text-anchor": "middle" }, edge.kind),
      );
      parts.push(group);
    }
    for (const { node, x, y } of layout.nodes) {
      const group = element("g", { "data-testid": "map-node" });
      group.append(
        element("circle", { cx: x, cy: y, r: 19, fill: kindColour(node.kind), "fill-opacity": node.freshness === "stale" ? 0.35 : 0.82 }),
        element("text", { x, y: y + 33, "font-size": 8, "text-anchor": "middle" }, nodeLabel(node.label)),
      );
      parts.push(group);
    }
    view.replaceChildren(...parts);
  };
  return {
    async ready() {
      draw(makeGraph(round));
      await painted();
    },
    async update() {
      round += 1;
      const started = performance.now();
      // The same hop through a promise that an answer of the back end takes.
      draw(await Promise.resolve(makeGraph(round)));
      await painted();
      return performance.now() - started;
    },
    async zoom(inward: boolean) {
      const started = performance.now();
      scale = inward ? scale * ZOOM_STEP : scale / ZOOM_STEP;
      view.setAttribute("transform", `translate(${320 - 320 * scale} ${240 - 240 * scale}) scale(${scale})`);
      await painted();
      return performance.now() - started;
    },
  };
}

const page = new URLSearchParams(location.search).get("page") === "bare" ? startBare() : startView();
(window as unknown as { __bench: typeof page }).__bench = page;
