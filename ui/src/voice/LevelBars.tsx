// Twelve bars that follow the input level while recording.
export const BAR_WEIGHTS = [0.5, 0.9, 0.65, 1, 0.75, 0.85, 0.55, 0.95, 0.7, 0.6, 0.88, 0.5] as const;

/** The bars' heights in pixels for a level. */
export function barHeights(level: number): number[] {
  const energy = Math.min(1, level * 6);
  return BAR_WEIGHTS.map((weight) => Math.max(3, energy * 28 * weight + (energy > 0.05 ? weight * 4 : 0)));
}

export function LevelBars({ level }: { level: number }) {
  return (
    <div className="flex h-8 items-center gap-[3px]" aria-hidden="true" data-testid="level-bars">
      {barHeights(level).map((height, index) => (
        <span
          key={index}
          className="w-[2.5px] rounded-full bg-destructive transition-[height] duration-75"
          style={{ height: `${height}px` }}
        />
      ))}
    </div>
  );
}
