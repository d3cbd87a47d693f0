// True while a pointer drag runs and the given pane is under the pointer.
import { useSyncExternalStore } from "react";
import { currentPaneDragPayload, hoveredDragPaneId, subscribePaneDrag } from "./paneDragStore";

export function usePaneDragHover(paneId: string): boolean {
  return useSyncExternalStore(
    subscribePaneDrag,
    () => currentPaneDragPayload() !== null && hoveredDragPaneId() === paneId,
    () => false,
  );
}
