// The workspace wheel: a handle at the window's left edge opens a full-window overlay where the
// spaces ride on an arc; scroll or drag to turn it, click a space to make it active.
import { lazy, Suspense, useEffect, useState } from "react";
import { ChevronRight, LayoutGrid } from "lucide-react";
import { listenWindow } from "@/kit/events";
import { mergeClassNames } from "@/kit/classNames";
import { spaceIconUrl, type Space } from "@/spaces/space";
import type { CreateSpaceRequest, CreateSpaceResult, SpacePatch } from "@/spaces/spacesModel";
import { hueColor, spaceInitial } from "@/spaces/dialogs/spaceOptions";
import { CENTRE_X, WHEEL_RADIUS, openingRotation, placeTile, selectedIndex, wheelSpaces } from "./wheelGeometry";
import { useWheelSpin } from "./useWheelSpin";

// A chunk of its own, with the wizard and the edit dialog: none of them is on the first screen.
const WorkspaceManagerDialog = lazy(async () => ({
  default: (await import("@/spaces/dialogs/WorkspaceManagerDialog")).WorkspaceManagerDialog,
}));

export interface WorkspaceWheelProps {
  spaces: readonly Space[];
  activeSpaceId: string | null;
  onSelectSpace(id: string): void;
  onCreateSpace(request: CreateSpaceRequest): Promise<CreateSpaceResult>;
  onTogglePin(id: string): void;
  onDeleteSpace(id: string): void;
  onUpdateSpace(id: string, patch: SpacePatch): void;
  onOverlayOpenChange?(open: boolean): void;
}

const TILE_PX = 64;

function WheelHandle({ onOpen }: { onOpen(): void }) {
  return (
    <div className="group fixed top-1/2 left-0 z-40 h-56 w-8 -translate-y-1/2" data-testid="wheel-handle">
      <div
        aria-hidden="true"
        className="pointer-events-none absolute top-1/2 left-0 h-36 w-9 -translate-y-1/2 rounded-r-full bg-primary opacity-25 blur-xl transition-opacity group-hover:opacity-0"
      />
      <button
        type="button"
        aria-label="Open workspace wheel"
        onClick={onOpen}
        className={
          "absolute top-1/2 -left-[60px] flex size-24 -translate-y-1/2 items-center justify-end rounded-full pr-3 " +
          "bg-linear-to-br from-[#4ade80] to-[#16a34a] text-background opacity-0 shadow-[0_0_24px_rgb(34_197_94/0.45)] " +
          "transition-all duration-200 ease-out outline-none group-hover:-left-12 group-hover:opacity-100 " +
          "focus-visible:-left-12 focus-visible:opacity-100"
        }
      >
        <ChevronRight className="size-5" aria-hidden="true" />
      </button>
    </div>
  );
}

function SpaceTile({ space, selected }: { space: Space; selected: boolean }) {
  const icon = spaceIconUrl(space);
  return (
    <span
      className={mergeClassNames(
        "flex size-full items-center justify-center overflow-hidden rounded-2xl text-xl font-bold text-brand-ink",
        selected && "ring-1 ring-white/30 shadow-[0_0_28px_rgb(34_197_94/0.55)]",
      )}
      style={icon ? undefined : { backgroundColor: hueColor(space.hue) }}
    >
      {icon ? <img src={icon} alt="" className="size-full object-cover" draggable={false} /> : spaceInitial(space.name)}
    </span>
  );
}

export function WorkspaceWheel({
  spaces,
  activeSpaceId,
  onSelectSpace,
  onCreateSpace,
  onTogglePin,
  onDeleteSpace,
  onUpdateSpace,
  onOverlayOpenChange,
}: WorkspaceWheelProps) {
  const [open, setOpen] = useState(false);
  const [managerOpen, setManagerOpen] = useState(false);
  const onWheelSpaces = wheelSpaces(spaces);
  const count = onWheelSpaces.length;
  const spin = useWheelSpin(count);
  const selected = selectedIndex(spin.rotation, count);
  const selectedSpace = selected === null ? null : onWheelSpaces[selected];

  const overlayOpen = open || managerOpen;
  useEffect(() => {
    onOverlayOpenChange?.(overlayOpen);
  }, [overlayOpen, onOverlayOpenChange]);

  useEffect(() => {
    if (!open) return;
    return listenWindow("keydown", (event) => {
      if (event.key === "Escape") setOpen(false);
    });
  }, [open]);

  const openWheel = () => {
    spin.setRotation(openingRotation(onWheelSpaces, activeSpaceId));
    setOpen(true);
  };
  const closeUnlessDragged = () => {
    if (!spin.wasDragged()) setOpen(false);
  };
  const openManager = () => {
    if (spin.wasDragged()) return;
    setOpen(false);
    setManagerOpen(true);
  };
  const choose = (id: string) => {
    if (spin.wasDragged()) return;
    onSelectSpace(id);
    setOpen(false);
  };

  return (
    <>
      {!open && <WheelHandle onOpen={openWheel} />}
      {open && (
        <div
          role="dialog"
          aria-modal="true"
          aria-label="Workspace wheel"
          className="fixed inset-0 z-50 overflow-hidden select-none"
          onWheel={spin.onWheel}
          onPointerDown={spin.onPointerDown}
        >
          <div
            data-testid="wheel-backdrop"
            className="absolute inset-0 bg-background/80 backdrop-blur-[2px]"
            onClick={closeUnlessDragged}
          />
          <div
            aria-hidden="true"
            className="pointer-events-none absolute rounded-full border border-dashed border-muted-foreground/20"
            style={{
              left: CENTRE_X - WHEEL_RADIUS,
              top: `calc(50% - ${WHEEL_RADIUS}px)`,
              width: WHEEL_RADIUS * 2,
              height: WHEEL_RADIUS * 2,
            }}
          />
          <button
            type="button"
            onClick={openManager}
            className={
              "absolute top-1/2 left-6 z-10 flex size-28 -translate-y-1/2 flex-col items-center justify-center gap-1 " +
              "rounded-full border border-border bg-card text-[10px] leading-tight font-semibold tracking-wider " +
              "text-muted-foreground uppercase shadow-lg outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
            }
          >
            <LayoutGrid className="mb-1 size-5" aria-hidden="true" />
            <span>Workspace</span>
            <span>Manager</span>
          </button>
          {onWheelSpaces.map((space, index) => {
            const isSelected = index === selected;
            const place = placeTile(index, spin.rotation, isSelected);
            if (!place) return null;
            return (
              <button
                key={space.id}
                type="button"
                title={space.name}
                aria-label={space.name}
                onClick={() => choose(space.id)}
                className={mergeClassNames(
                  "absolute z-20 rounded-2xl outline-none focus-visible:ring-2 focus-visible:ring-ring",
                  !spin.dragging && "transition-[left,top,transform,opacity] duration-200 ease-out",
                )}
                style={{
                  width: TILE_PX,
                  height: TILE_PX,
                  left: place.x - TILE_PX / 2,
                  top: `calc(50% + ${place.y - TILE_PX / 2}px)`,
                  transform: `scale(${place.scale})`,
                  opacity: place.opacity,
                }}
              >
                <SpaceTile space={space} selected={isSelected} />
              </button>
            );
          })}
          <div className="pointer-events-none absolute top-1/2 left-[370px] z-10 flex max-w-[calc(100%-400px)] -translate-y-1/2 flex-col gap-1">
            {selectedSpace ? (
              <>
                <span className="text-xs tracking-wide text-muted-foreground uppercase">
                  {selectedSpace.id === activeSpaceId ? "Active space" : "Switch to"}
                </span>
                <span className="truncate text-3xl font-bold">{selectedSpace.name}</span>
                <span className="text-xs text-muted-foreground">Drag or scroll to spin the wheel</span>
              </>
            ) : (
              <>
                <span className="text-3xl font-bold">No spaces yet</span>
                <span className="text-xs text-muted-foreground">Open the Workspace Manager to create one</span>
              </>
            )}
          </div>
        </div>
      )}
      {managerOpen && (
        <Suspense fallback={null}>
          <WorkspaceManagerDialog
            open
            onOpenChange={setManagerOpen}
            spaces={spaces}
            onCreate={onCreateSpace}
            onTogglePin={onTogglePin}
            onDelete={onDeleteSpace}
            onUpdate={onUpdateSpace}
          />
        </Suspense>
      )}
    </>
  );
}
