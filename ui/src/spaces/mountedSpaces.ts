// Which spaces keep their workspace views mounted: the active one and the two before it.

export function nextMountedSpaceIds(
  previous: readonly string[],
  activeId: string | null,
  spaceIds: readonly string[],
): string[] {
  if (activeId === null || !spaceIds.includes(activeId)) return [...previous];
  const kept = previous.filter((id) => id !== activeId && spaceIds.includes(id)).slice(-2);
  return [...kept, activeId];
}
