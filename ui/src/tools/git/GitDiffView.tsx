// One file's diff as numbered rows; long lines widen the grid, which scrolls sideways.
import { clsx } from "clsx";
import { useMemo } from "react";
import { parseDiff, type DiffLine } from "./gitDiff";

const ROW_STYLE: Record<DiffLine["type"], string> = {
  addition: "brand-diff-addition bg-emerald-500/10 text-emerald-200",
  deletion: "bg-rose-500/10 text-rose-300",
  hunk: "brand-diff-hunk my-1 border-y border-sky-500/20 bg-sky-500/10 text-sky-300",
  metadata: "text-neutral-500",
  context: "text-neutral-300/80",
};

export function GitDiffView({ diff }: { diff: string }) {
  const lines = useMemo(() => parseDiff(diff), [diff]);
  return (
    <div className="w-max min-w-full font-mono text-xs leading-5" data-testid="git-diff">
      {lines.map((line, index) => (
        <div key={index} className={clsx("grid grid-cols-[3.25rem_3.25rem_1fr]", ROW_STYLE[line.type])} data-type={line.type}>
          <span className="select-none pr-2 text-right text-neutral-500">{line.oldLine ?? ""}</span>
          <span className="select-none pr-2 text-right text-neutral-500">{line.newLine ?? ""}</span>
          <span className="whitespace-pre pr-4">{line.content === "" ? " " : line.content}</span>
        </div>
      ))}
    </div>
  );
}
