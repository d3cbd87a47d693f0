// The main window's content: the window frame, the workspace wheel, one layer per mounted space
// (inactive ones hidden but kept running) and, on demand, the settings dialog.
import { lazy, Suspense, useCallback, useMemo, useState } from "react";
import { useKitOverlayOpen } from "@/kit/overlayStack";
import { WindowFrame } from "@/frame/WindowFrame";
import { playCompletionChime } from "@/frame/chime";
import { subscribeFileDrops } from "@/ipc/drag-drop";
import { useSpaces } from "@/spaces/useSpaces";
import type { SettingsSectionId } from "@/settings/sections";
import { TerminalServicesProvider, useTerminalServices } from "@/terminal/pane/TerminalServices";
import { ScreenshotsPanel } from "@/screenshots/ScreenshotsPanel";
import { WorkspaceView } from "@/workspace";
import { TOOL_PANEL_INSET_PX } from "@/workspace/useToolPanel";
import { WorkspaceWheel } from "./WorkspaceWheel";

const SettingsDialog = lazy(() => import("@/settings/SettingsDialog"));

function EmptyState() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 text-center">
      <p className="text-sm">Select or create a workspace to begin</p>
      <p className="text-xs text-muted-foreground">Use the sidebar to manage spaces</p>
    </div>
  );
}

export function MainLayout() {
  const model = useSpaces();
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [settingsSection, setSettingsSection] = useState<SettingsSectionId>("ai");
  const [wheelOverlayOpen, setWheelOverlayOpen] = useState(false);
  const [screenshotsOpen, setScreenshotsOpen] = useState(false);
  // The shown space's tool panel: the screenshots button keeps clear of it.
  const [toolPanelInset, setToolPanelInset] = useState(TOOL_PANEL_INSET_PX);
  // Any open kit dialog or menu counts too: the browser tool's native view would cover it.
  const kitOverlayOpen = useKitOverlayOpen();
  const isOverlayOpen = settingsOpen || wheelOverlayOpen || kitOverlayOpen || screenshotsOpen;

  const outerServices = useTerminalServices();
  const services = useMemo(
    () => ({ ...outerServices, playCompletionChime, subscribeNativeFileDrop: subscribeFileDrops }),
    [outerServices],
  );

  const openSettings = useCallback(() => {
    setSettingsSection("ai");
    setSettingsOpen(true);
  }, []);

  const { spaces, activeSpace, mountedSpaceIds } = model;
  const activeId = activeSpace?.id ?? null;
  const layered = spaces.filter((space) => space.id === activeId || mountedSpaceIds.includes(space.id));

  return (
    <WindowFrame workflowTitle={activeSpace?.name}>
      <TerminalServicesProvider value={services}>
        <WorkspaceWheel
          spaces={spaces}
          activeSpaceId={activeId}
          onSelectSpace={model.setActiveId}
          onCreateSpace={model.createSpace}
          onTogglePin={model.togglePin}
          onDeleteSpace={model.deleteSpace}
          onUpdateSpace={model.updateSpace}
          onOverlayOpenChange={setWheelOverlayOpen}
        />
        <main className="relative min-w-0 flex-1 overflow-hidden" data-overlay-open={isOverlayOpen}>
          {!activeSpace && <EmptyState />}
          {layered.map((space) => {
            const active = space.id === activeId;
            return (
              <div
                key={space.id}
                data-testid="space-layer"
                data-space-id={space.id}
                className="absolute inset-0"
                // Hidden, not unmounted: terminals keep running and keep their size.
                style={active ? undefined : { visibility: "hidden", pointerEvents: "none" }}
              >
                <WorkspaceView
                  spaceId={space.id}
                  defaultUrl={space.defaultUrl}
                  workdir={space.workdir}
                  isActive={active}
                  isOverlayOpen={isOverlayOpen}
                  onOpenSettings={openSettings}
                  onToolPanelInsetChange={setToolPanelInset}
                />
              </div>
            );
          })}
        </main>
      </TerminalServicesProvider>
      <ScreenshotsPanel onOpenChange={setScreenshotsOpen} rightOffset={activeSpace ? toolPanelInset : TOOL_PANEL_INSET_PX} />
      {settingsOpen && (
        <Suspense fallback={null}>
          <SettingsDialog open onOpenChange={setSettingsOpen} initialTab={settingsSection} />
        </Suspense>
      )}
    </WindowFrame>
  );
}
