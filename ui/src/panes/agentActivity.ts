// Which panes have an agent at work, as a map from space id to the set of its active pane ids.

export type ActivityMap = ReadonlyMap<string, ReadonlySet<string>>;

/** The map after one report; the same map when the report changes nothing. */
export function applyActivity(map: ActivityMap, spaceId: string, paneId: string, active: boolean): ActivityMap {
  const panes = map.get(spaceId);
  if (active === (panes?.has(paneId) ?? false)) return map;
  const next = new Map(map);
  const updated = new Set(panes);
  if (active) updated.add(paneId);
  else updated.delete(paneId);
  if (updated.size === 0) next.delete(spaceId);
  else next.set(spaceId, updated);
  return next;
}

export function activeSpaceIdsOf(map: ActivityMap): Set<string> {
  return new Set(map.keys());
}

export function activePaneKey(spaceId: string, paneId: string): string {
  return `${spaceId}:${paneId}`;
}

export function activePaneIdsOf(map: ActivityMap): Set<string> {
  const keys = new Set<string>();
  for (const [spaceId, panes] of map) for (const paneId of panes) keys.add(activePaneKey(spaceId, paneId));
  return keys;
}
