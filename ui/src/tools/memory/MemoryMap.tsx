// The knowledge graph as rings around its first node, with zoom and pan.
import { memo, useMemo, useState, type KeyboardEvent } from "react";
import { Minus, Plus, RotateCcw } from "lucide-react";
import type { UiGraph, UiNode } from "@/ipc/memory";
import { Button } from "@/kit/Button";
import { kindColour, layoutGraph, nodeLabel, VIEW_HEIGHT, VIEW_WIDTH, zoomPercent, type MapLayout } from "./mapLayout";
import { MAP_NODE_ATTRIBUTE, useMapView } from "./useMapView";

interface MemoryMapProps {
  graph: UiGraph;
  selectedId: string | null;
  onSelect(node: UiNode): void;
}

// The drawing alone, so zooming and panning repaint only the transform.
const MapDrawing = memo(function MapDrawing({
  layout,
  selectedId,
  onSelect,
}: {
  layout: MapLayout;
  selectedId: string | null;
  onSelect(node: UiNode): void;
}) {
  const onNodeKey = (event: KeyboardEvent<SVGGElement>, node: UiNode) => {
    if (event.key !== "Enter" && event.key !== " ") return;
    event.preventDefault();
    event.stopPropagation();
    onSelect(node);
  };
  return (
    <>
      {layout.edges.map(({ edge, from, to }) => (
        <g key={edge.id} data-testid="map-edge">
          <line x1={from.x} y1={from.y} x2={to.x} y2={to.y} stroke="var(--border)" strokeWidth={1} />
          <text
            x={(from.x + to.x) / 2}
            y={(from.y + to.y) / 2 - 3}
            fontSize={7}
            textAnchor="middle"
            fill="var(--muted-foreground)"
          >
            {edge.kind}
          </text>
        </g>
      ))}
      {layout.nodes.map(({ node, x, y }) => {
        const isSelected = node.id === selectedId;
        return (
          <g
            key={node.id}
            {...{ [MAP_NODE_ATTRIBUTE]: "" }}
            data-testid="map-node"
            role="button"
            tabIndex={0}
            aria-label={node.label}
            aria-pressed={isSelected}
            className="cursor-pointer outline-none"
            onClick={() => onSelect(node)}
            onKeyDown={(event) => onNodeKey(event, node)}
          >
            <circle
              cx={x}
              cy={y}
              r={isSelected ? 24 : 19}
              fill={kindColour(node.kind)}
              fillOpacity={node.freshness === "stale" ? 0.35 : 0.82}
              stroke={isSelected ? "white" : "none"}
              strokeWidth={isSelected ? 2 : 0}
            />
            <text
              x={x}
              y={y + 33}
              fontSize={8}
              textAnchor="middle"
              fill="var(--foreground)"
              fontWeight={isSelected ? "bold" : "normal"}
            >
              {nodeLabel(node.label)}
            </text>
          </g>
        );
      })}
    </>
  );
});

export function MemoryMap({ graph, selectedId, onSelect }: MemoryMapProps) {
  const layout = useMemo(() => layoutGraph(graph), [graph]);
  const { view, svgRef, zoomIn, zoomOut, reset, handlers } = useMapView();
  const [hovered, setHovered] = useState(false);

  if (layout.nodes.length === 0) {
    return <p className="py-8 text-center text-xs text-muted-foreground">No graph data yet.</p>;
  }
  return (
    <div className="relative rounded-lg border border-border bg-card">
      <div className="absolute top-2 right-2 z-10 flex gap-1">
        <Button variant="outline" size="icon" className="size-7" title="Zoom out" aria-label="Zoom out" onClick={zoomOut}>
          <Minus className="size-3.5" />
        </Button>
        <Button
          variant="outline"
          size="icon"
          className="size-7"
          title="Reset graph view"
          aria-label="Reset graph view"
          onClick={reset}
        >
          <RotateCcw className="size-3.5" />
        </Button>
        <Button variant="outline" size="icon" className="size-7" title="Zoom in" aria-label="Zoom in" onClick={zoomIn}>
          <Plus className="size-3.5" />
        </Button>
      </div>
      <svg
        ref={svgRef}
        role="group"
        aria-label="Memory map"
        tabIndex={0}
        viewBox={`0 0 ${VIEW_WIDTH} ${VIEW_HEIGHT}`}
        className="block aspect-[4/3] w-full cursor-grab touch-none outline-none select-none active:cursor-grabbing"
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        {...handlers}
      >
        <g data-testid="map-view" transform={`translate(${view.x} ${view.y}) scale(${view.scale})`}>
          <MapDrawing layout={layout} selectedId={selectedId} onSelect={onSelect} />
        </g>
      </svg>
      {hovered && (
        <p className="pointer-events-none absolute bottom-2 left-2 rounded bg-background/80 px-1.5 py-0.5 text-[10px] text-muted-foreground">
          Drag to move · scroll to zoom · {zoomPercent(view)}
        </p>
      )}
    </div>
  );
}
