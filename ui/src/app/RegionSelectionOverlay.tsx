// Stand-in for the region-selection overlay page of the screenshot windows.
export function RegionSelectionOverlay() {
  return <div className="h-full w-full" />;
}
