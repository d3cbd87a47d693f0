// One list of changed files ("Staged changes" or "Changes") with a stage or unstage button per row.
import { clsx } from "clsx";
import { Minus, Plus } from "lucide-react";
import type { GitFileStatus } from "@/ipc/git";
import { letterTone, sectionLetter, statusWord, type Section, type Selection } from "./gitStatus";

const TONE = { amber: "text-amber-400", rose: "text-rose-400", green: "text-emerald-400" };

interface GitFileSectionProps {
  title: string;
  section: Section;
  files: GitFileStatus[];
  selection: Selection | null;
  busy: boolean;
  onSelectFile: (path: string, staged: boolean) => void;
  onAction: (path: string) => void;
}

export function GitFileSection({ title, section, files, selection, busy, onSelectFile, onAction }: GitFileSectionProps) {
  const staged = section === "staged";
  return (
    <section aria-label={title} className="mb-3">
      <header className="mb-1 flex items-center gap-2 px-2">
        <h3 className={clsx("text-[11px] font-semibold uppercase tracking-wide", staged ? "text-sky-400" : "text-neutral-400")}>
          {title}
        </h3>
        <span
          className={clsx(
            "rounded-full px-1.5 text-[10px]",
            staged && files.length > 0 ? "brand-glow-pill bg-sky-500/20 text-sky-300" : "bg-neutral-800 text-neutral-400",
          )}
        >
          {files.length}
        </span>
      </header>
      <ul>
        {files.map((file) => {
          const letter = sectionLetter(file, section);
          const selected = selection?.path === file.path && selection.staged === staged;
          return (
            <li
              key={`${section}:${file.path}`}
              className={clsx("group flex items-center rounded-md", selected ? "bg-neutral-800" : "hover:bg-neutral-900")}
              aria-selected={selected}
            >
              <button
                type="button"
                className="flex min-w-0 flex-1 items-center gap-2 px-2 py-1 text-left"
                onClick={() => onSelectFile(file.path, staged)}
              >
                <span className={clsx("w-3 shrink-0 font-mono text-xs font-bold", TONE[letterTone(letter)])}>{letter}</span>
                <span className="min-w-0">
                  <span className="block truncate text-xs text-neutral-200">{file.path}</span>
                  <span className="block text-[10px] text-neutral-500">{statusWord(letter)}</span>
                </span>
              </button>
              <button
                type="button"
                title={staged ? "Unstage" : "Stage"}
                aria-label={`${staged ? "Unstage" : "Stage"} ${file.path}`}
                disabled={busy}
                className="mr-1 rounded p-1 text-neutral-400 opacity-0 hover:text-neutral-100 focus:opacity-100 disabled:opacity-30 group-hover:opacity-100"
                onClick={() => onAction(file.path)}
              >
                {staged ? <Minus size={14} /> : <Plus size={14} />}
              </button>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
