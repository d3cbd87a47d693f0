// Pieces shared by the creation wizard and the edit dialog: the tile, colour swatches, icon
// upload, folder field, grid previews and agent counters.
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { FolderOpen, Minus, Plus, SquareTerminal, Upload, X } from "lucide-react";
import { spaceIconUrl } from "../space";
import { canPickFolder, pickFolder } from "@/ipc/dialog";
import { AgentIcon, Button, DialogDescription, DialogTitle, Input, mergeClassNames } from "@/kit";
import { changeAgentCount, startupAgentOptions, totalAgents, type AgentCounts } from "./agentCounts";
import { importIcon } from "./iconImport";
import { hueColor, spaceColors, spaceInitial } from "./spaceOptions";

export function SpaceTile({ name, hue, icon, size }: { name: string; hue: number; icon: string | null; size: number }) {
  const shown = spaceIconUrl({ iconDataUrl: icon ?? undefined });
  return (
    <span
      aria-hidden="true"
      className="flex shrink-0 items-center justify-center overflow-hidden rounded-xl font-bold text-white"
      style={{ width: size, height: size, backgroundColor: shown ? undefined : hueColor(hue), fontSize: size * 0.4 }}
    >
      {shown ? <img src={shown} alt="" className="size-full object-cover" /> : spaceInitial(name)}
    </span>
  );
}

export function ColorSwatches({ hue, onChange }: { hue: number; onChange: (hue: number) => void }) {
  return (
    <div className="flex gap-2" role="radiogroup" aria-label="Color">
      {spaceColors.map((color) => (
        <button
          key={color.label}
          type="button"
          role="radio"
          aria-checked={color.hue === hue}
          title={color.label}
          aria-label={color.label}
          className={mergeClassNames(
            "size-7 rounded-full transition-shadow",
            color.hue === hue && "ring-2 ring-foreground ring-offset-2 ring-offset-card",
          )}
          style={{ backgroundColor: hueColor(color.hue) }}
          onClick={() => onChange(color.hue)}
        />
      ))}
    </div>
  );
}

export function IconUpload({
  name,
  hue,
  icon,
  size,
  onChange,
}: {
  name: string;
  hue: number;
  icon: string | null;
  size: number;
  onChange: (icon: string | null) => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  const onFile = (files: FileList | null) => {
    const file = files?.[0];
    // Cleared at once, so choosing the same file again is a change too.
    if (input.current) input.current.value = "";
    if (!file) return;
    importIcon(file).then(onChange, (error) => console.error("[space] icon load failed", error));
  };
  return (
    <div className="relative shrink-0" style={{ width: size, height: size }}>
      <button
        type="button"
        title="Upload icon"
        aria-label="Upload icon"
        className="group relative size-full overflow-hidden rounded-2xl"
        onClick={() => input.current?.click()}
      >
        <SpaceTile name={name} hue={hue} icon={icon} size={size} />
        <span className="absolute inset-0 flex items-center justify-center bg-black/60 opacity-0 transition-opacity group-hover:opacity-100">
          <Upload className="size-6 text-white" aria-hidden="true" />
        </span>
      </button>
      {icon && (
        <button
          type="button"
          title="Remove icon"
          aria-label="Remove icon"
          className="absolute -top-1.5 -right-1.5 flex size-6 items-center justify-center rounded-full border border-border bg-popover text-muted-foreground hover:text-foreground"
          onClick={() => onChange(null)}
        >
          <X className="size-3.5" aria-hidden="true" />
        </button>
      )}
      <input
        ref={input}
        type="file"
        accept="image/*"
        className="hidden"
        data-testid="icon-file"
        onChange={(event) => onFile(event.target.files)}
      />
    </div>
  );
}

export function FolderField({
  value,
  onChange,
  onEnter,
}: {
  value: string;
  onChange: (value: string) => void;
  onEnter?: () => void;
}) {
  const browse = () =>
    pickFolder().then(
      (path) => path && onChange(path),
      (error) => console.error("[space] folder pick failed", error),
    );
  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-2">
        <Input
          aria-label="Project folder"
          className="font-mono"
          placeholder="~/projects/my-app"
          value={value}
          onChange={(event) => onChange(event.target.value)}
          onKeyDown={onEnterKey(onEnter)}
        />
        {canPickFolder() && (
          <Button type="button" variant="outline" title="Browse..." onClick={browse}>
            <FolderOpen aria-hidden="true" />
            Browse
          </Button>
        )}
      </div>
      {value !== "" && (
        <span className="self-start truncate rounded-md border border-border bg-muted px-2 py-0.5 font-mono text-xs text-muted-foreground">
          {value}
        </span>
      )}
    </div>
  );
}

/** A key handler that runs `action` on Enter. */
export function onEnterKey(action?: () => void) {
  return (event: KeyboardEvent) => {
    if (event.key !== "Enter" || !action) return;
    event.preventDefault();
    action();
  };
}

export function GridPreview({
  rows,
  cols,
  cells = rows * cols,
  hue,
  className,
}: {
  rows: number;
  cols: number;
  cells?: number;
  hue: number;
  className?: string;
}) {
  return (
    <div
      aria-hidden="true"
      className={mergeClassNames("grid gap-0.5", className)}
      style={{ gridTemplateColumns: `repeat(${cols}, 1fr)`, gridTemplateRows: `repeat(${rows}, 1fr)` }}
    >
      {Array.from({ length: cells }, (_, index) => (
        <span key={index} className="rounded-[3px]" style={{ backgroundColor: hueColor(hue, "0.7") }} />
      ))}
    </div>
  );
}

export function AgentCounters({
  counts,
  paneCount,
  columns,
  onChange,
}: {
  counts: AgentCounts;
  paneCount: number;
  columns: 2 | 3;
  onChange: (command: string, delta: 1 | -1) => void;
}) {
  const full = totalAgents(counts) >= paneCount;
  return (
    <div className={mergeClassNames("grid gap-2", columns === 3 ? "grid-cols-3" : "grid-cols-2")}>
      {startupAgentOptions.map((option) => {
        const count = counts[option.command] ?? 0;
        return (
          <div key={option.id} className="flex items-center gap-2 rounded-lg border border-border bg-muted/40 px-2 py-1.5">
            <AgentIcon id={option.id} className="size-4 shrink-0" />
            <span className="min-w-0 flex-1 truncate text-xs">{option.label}</span>
            <button
              type="button"
              aria-label={`Fewer ${option.label}`}
              className="flex size-5 items-center justify-center rounded text-muted-foreground hover:bg-accent disabled:opacity-40"
              disabled={count === 0}
              onClick={() => onChange(option.command, -1)}
            >
              <Minus className="size-3" aria-hidden="true" />
            </button>
            <span className="w-4 text-center text-xs tabular-nums" data-testid={`count-${option.id}`}>
              {count}
            </span>
            <button
              type="button"
              aria-label={`More ${option.label}`}
              className="flex size-5 items-center justify-center rounded text-muted-foreground hover:bg-accent disabled:opacity-40"
              disabled={full}
              onClick={() => onChange(option.command, 1)}
            >
              <Plus className="size-3" aria-hidden="true" />
            </button>
          </div>
        );
      })}
    </div>
  );
}

/** The slots of a grid with the agent each one starts, numbered from 1. */
export function StartupOrder({ commands }: { commands: readonly string[] }) {
  return (
    <ol className="flex flex-wrap gap-1.5" aria-label="Startup order">
      {commands.map((command, index) => {
        const option = startupAgentOptions.find((candidate) => candidate.command === command);
        return (
          <li
            key={index}
            title={option?.label ?? "Terminal"}
            className="flex h-7 items-center gap-1 rounded-md border border-border bg-muted/40 px-1.5 text-[10px] text-muted-foreground"
          >
            {option ? <AgentIcon id={option.id} className="size-3.5" /> : <SquareTerminal className="size-3.5" aria-hidden="true" />}
            {index + 1}
          </li>
        );
      })}
    </ol>
  );
}

export function Field({ label, hint, htmlFor, children }: { label: string; hint?: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <label htmlFor={htmlFor} className="text-sm font-semibold">
        {label} {hint && <span className="text-xs font-normal text-muted-foreground">{hint}</span>}
      </label>
      {children}
    </div>
  );
}

export function Figures({ panes, agents }: { panes: number; agents: number }) {
  return (
    <div className="flex gap-1.5 text-[11px] text-muted-foreground">
      <span className="rounded-full border border-border px-2 py-0.5">{panes} panes</span>
      <span className="rounded-full border border-border px-2 py-0.5">{agents} agents</span>
    </div>
  );
}

/** The left column of the wizard and the edit dialog: a glow in the space colour and the titles. */
export function DialogAside({
  width,
  glowSize,
  hue,
  caption,
  title,
  description,
  children,
}: {
  width: number;
  glowSize: number;
  hue: number;
  caption: string;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <aside
      className="relative flex shrink-0 flex-col gap-4 overflow-hidden border-r border-sidebar-border bg-sidebar p-5"
      style={{ width }}
    >
      <div
        aria-hidden="true"
        className="pointer-events-none absolute -top-16 -left-16 rounded-full blur-3xl"
        // 0x44 of 0xFF.
        style={{ width: glowSize, height: glowSize, backgroundColor: hueColor(hue, "0.267") }}
      />
      <div className="relative">
        <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">{caption}</p>
        <DialogTitle className="text-lg">{title}</DialogTitle>
        <DialogDescription className="sr-only">{description}</DialogDescription>
      </div>
      {children}
    </aside>
  );
}

export function PreviewCard({
  name,
  hue,
  icon,
  folder,
  panes,
  agents,
  children,
}: {
  name: string;
  hue: number;
  icon: string | null;
  folder: string;
  panes: number;
  agents: number;
  children: ReactNode;
}) {
  return (
    <div className="relative flex flex-col gap-3 rounded-xl border border-border bg-card/80 p-3">
      <div className="flex items-center gap-3">
        <SpaceTile name={name} hue={hue} icon={icon} size={56} />
        <div className="min-w-0">
          <p className="truncate text-sm font-semibold" data-testid="preview-name">
            {name}
          </p>
          <p className="truncate font-mono text-[11px] text-muted-foreground">{folder.trim() || "default shell directory"}</p>
        </div>
      </div>
      {children}
      <Figures panes={panes} agents={agents} />
    </div>
  );
}

export function StartupAgentsSection({
  counts,
  paneCount,
  columns,
  note,
  onCountsChange,
}: {
  counts: AgentCounts;
  paneCount: number;
  columns: 2 | 3;
  note: string;
  onCountsChange: (change: (counts: AgentCounts) => AgentCounts) => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between">
        <h4 className="text-sm font-semibold">Startup agents</h4>
        <span className="text-xs text-muted-foreground" data-testid="assigned">
          {totalAgents(counts)} / {paneCount}
        </span>
      </div>
      <AgentCounters
        counts={counts}
        paneCount={paneCount}
        columns={columns}
        onChange={(command, delta) => onCountsChange((previous) => changeAgentCount(previous, command, delta, paneCount))}
      />
      <p className="text-xs text-muted-foreground">{note}</p>
    </div>
  );
}

export function NameAndColor({
  id,
  large = false,
  name,
  onNameChange,
  onEnter,
  hue,
  onHueChange,
}: {
  id: string;
  large?: boolean;
  name: string;
  onNameChange: (name: string) => void;
  onEnter: () => void;
  hue: number;
  onHueChange: (hue: number) => void;
}) {
  return (
    <>
      <Field label="Workspace name" htmlFor={id}>
        <Input
          id={id}
          data-autofocus
          className={large ? "h-11 text-base" : undefined}
          placeholder="Workspace name..."
          value={name}
          onChange={(event) => onNameChange(event.target.value)}
          onKeyDown={onEnterKey(onEnter)}
        />
      </Field>
      <Field label="Color">
        <ColorSwatches hue={hue} onChange={onHueChange} />
      </Field>
    </>
  );
}

export function UrlField({
  id,
  hint,
  value,
  onChange,
  onEnter,
}: {
  id: string;
  hint?: string;
  value: string;
  onChange: (value: string) => void;
  onEnter: () => void;
}) {
  return (
    <Field label="Default browser URL" hint={hint} htmlFor={id}>
      <Input
        id={id}
        placeholder="https://localhost:3000"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={onEnterKey(onEnter)}
      />
    </Field>
  );
}
