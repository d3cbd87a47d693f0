// Follows every agent change of the shared workspace state, for every space, on screen or not:
// the page's store cache takes the values the back end has already written, so nothing is
// written back (a late write would undo a newer one).
import { setPendingCommand } from "@/agents/pendingCommands";
import { useStateChanges, type StateChange } from "@/panes/useStateChanges";
import { addressStoreKey, launcherAppsKey, layoutKey, terminalTitleKey } from "@/store/sharedKeys";
import { storeAdopt } from "@/store/storeCache";

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const nonEmpty = (value: unknown): value is string => typeof value === "string" && value !== "";

export function mirrorStateChange(change: StateChange): void {
  const { area, spaceId, paneId, data } = change;
  if (typeof spaceId !== "string") return;
  if (area === "apps" && Array.isArray(data)) {
    storeAdopt(launcherAppsKey(spaceId), data);
  } else if (area === "terminals" && isObject(data)) {
    storeAdopt(layoutKey(spaceId), data);
    if (typeof paneId === "string") {
      if (nonEmpty(change.command)) setPendingCommand(paneId, change.command);
      if (nonEmpty(change.title)) storeAdopt(terminalTitleKey(spaceId, paneId), change.title);
    }
  } else if (area === "terminalTitle" && typeof paneId === "string") {
    storeAdopt(terminalTitleKey(spaceId, paneId), nonEmpty(change.title) ? change.title : undefined);
  } else if (area === "browser" && isObject(data) && data.action === "navigate" && nonEmpty(data.url)) {
    storeAdopt(addressStoreKey(spaceId), data.url);
  }
}

export function useAiControlMirror(): void {
  useStateChanges(mirrorStateChange);
}
