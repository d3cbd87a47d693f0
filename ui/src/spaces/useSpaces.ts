// The spaces model for the main layout, which creates it once and hands it down.
import { useMemo, useState, useSyncExternalStore } from "react";
import { createSpacesModel, type SpacesModel, type SpacesSnapshot } from "./spacesModel";

export type SpacesView = SpacesSnapshot & Omit<SpacesModel, "getSnapshot" | "subscribe">;

export function useSpaces(): SpacesView {
  const [model] = useState(createSpacesModel);
  const snapshot = useSyncExternalStore(model.subscribe, model.getSnapshot);
  return useMemo(
    () => ({
      ...snapshot,
      setActiveId: model.setActiveId,
      createSpace: model.createSpace,
      togglePin: model.togglePin,
      deleteSpace: model.deleteSpace,
      updateSpace: model.updateSpace,
    }),
    [snapshot, model],
  );
}
