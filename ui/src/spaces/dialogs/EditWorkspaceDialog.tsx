// Edits a space's name, colour, icon, folder, browser address and startup agents; the pane
// layout itself is not edited here.
import { useState } from "react";
import { getStartupAgents, setStartupAgents } from "@/agents/startupAgents";
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle, Input } from "@/kit";
import type { Space } from "../space";
import type { SpacePatch } from "../spacesModel";
import { changeAgentCount, countsOfStartupAgents, startupAgentMap, totalAgents, type AgentCounts } from "./agentCounts";
import { editPreviewGrid, storedTerminalIds } from "./paneFigures";
import { AgentCounters, ColorSwatches, Field, Figures, FolderField, GridPreview, IconUpload, SpaceTile, onEnterKey } from "./SpaceFormParts";
import { hueColor } from "./spaceOptions";

export interface EditWorkspaceDialogProps {
  space: Space;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onSave: (patch: SpacePatch) => void;
}

export function EditWorkspaceDialog({ space, open, onOpenChange, onSave }: EditWorkspaceDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[84vh] min-h-[560px] max-w-[768px] overflow-hidden p-0">
        <EditBody
          space={space}
          onSave={onSave}
          onClose={() => onOpenChange(false)}
        />
      </DialogContent>
    </Dialog>
  );
}

function EditBody({ space, onSave, onClose }: { space: Space; onSave: (patch: SpacePatch) => void; onClose: () => void }) {
  const [paneIds] = useState(() => storedTerminalIds(space.id) ?? []);
  const [name, setName] = useState(space.name);
  const [hue, setHue] = useState(space.hue);
  const [icon, setIcon] = useState<string | null>(space.iconDataUrl ?? null);
  const [folder, setFolder] = useState(space.workdir ?? "");
  const [url, setUrl] = useState(space.defaultUrl ?? "");
  const [counts, setCounts] = useState<AgentCounts>(() => countsOfStartupAgents(getStartupAgents(space.id)));

  const paneCount = paneIds.length;
  const assigned = totalAgents(counts);
  const preview = editPreviewGrid(paneCount);
  const displayName = name.trim() || "Workspace";
  const canSave = name.trim() !== "";
  const capacity = paneCount === 0 ? 0 : Math.min((assigned / paneCount) * 100, 100);

  const save = () => {
    if (!canSave) return;
    // Trimmed as in the wizard: a stray blank would send every terminal to a folder that does not exist.
    onSave({ name, hue, defaultUrl: url.trim(), workdir: folder.trim(), iconDataUrl: icon });
    setStartupAgents(space.id, startupAgentMap(counts, paneIds));
    onClose();
  };

  return (
    <>
      <aside className="relative flex w-[250px] shrink-0 flex-col gap-4 overflow-hidden border-r border-sidebar-border bg-sidebar p-5">
        <div
          aria-hidden="true"
          className="pointer-events-none absolute -top-16 -left-16 size-52 rounded-full blur-3xl"
          style={{ backgroundColor: hueColor(hue, "0.267") }}
        />
        <div className="relative">
          <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Workspace editor</p>
          <DialogTitle className="text-lg">Edit workspace</DialogTitle>
          <DialogDescription className="sr-only">Name, colour, folder, address and startup agents of this workspace</DialogDescription>
        </div>
        <div className="relative flex flex-col gap-3 rounded-xl border border-border bg-card/80 p-3">
          <div className="flex items-center gap-3">
            <SpaceTile name={displayName} hue={hue} icon={icon} size={56} />
            <div className="min-w-0">
              <p className="truncate text-sm font-semibold" data-testid="preview-name">
                {displayName}
              </p>
              <p className="truncate font-mono text-[11px] text-muted-foreground">{folder.trim() || "default shell directory"}</p>
            </div>
          </div>
          <GridPreview rows={preview.rows} cols={preview.cols} cells={preview.cells} hue={hue} className="h-24 w-full" />
          <Figures panes={Math.max(1, paneCount)} agents={assigned} />
        </div>
        <div className="relative flex flex-col gap-2">
          <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Startup capacity</p>
          <div className="h-1.5 overflow-hidden rounded-full bg-muted">
            <div className="h-full bg-primary" style={{ width: `${capacity}%` }} data-testid="capacity-bar" />
          </div>
          <p className="text-xs text-muted-foreground">
            {assigned} / {paneCount} assigned
          </p>
        </div>
      </aside>

      <section className="flex min-w-0 flex-1 flex-col">
        <header className="border-b border-border px-6 pt-5 pb-4">
          <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Workspace settings</p>
          <h3 className="text-base font-semibold">Identity, project and launch</h3>
        </header>
        <div className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-6 py-5">
          <div className="flex gap-4">
            <IconUpload name={displayName} hue={hue} icon={icon} size={80} onChange={setIcon} />
            <div className="flex min-w-0 flex-1 flex-col gap-4">
              <Field label="Workspace name" htmlFor="edit-name">
                <Input
                  id="edit-name"
                  autoFocus
                  placeholder="Workspace name..."
                  value={name}
                  onChange={(event) => setName(event.target.value)}
                  onKeyDown={onEnterKey(save)}
                />
              </Field>
              <Field label="Color">
                <ColorSwatches hue={hue} onChange={setHue} />
              </Field>
            </div>
          </div>
          <Field label="Working directory">
            <FolderField value={folder} onChange={setFolder} />
          </Field>
          <Field label="Default browser URL" htmlFor="edit-url">
            <Input
              id="edit-url"
              placeholder="https://localhost:3000"
              value={url}
              onChange={(event) => setUrl(event.target.value)}
              onKeyDown={onEnterKey(save)}
            />
          </Field>
          {paneCount > 0 && (
            <div className="flex flex-col gap-2">
              <div className="flex items-baseline justify-between">
                <h4 className="text-sm font-semibold">Startup agents</h4>
                <span className="text-xs text-muted-foreground" data-testid="assigned">
                  {assigned} / {paneCount}
                </span>
              </div>
              <AgentCounters
                counts={counts}
                paneCount={paneCount}
                columns={2}
                onChange={(command, delta) => setCounts((previous) => changeAgentCount(previous, command, delta, paneCount))}
              />
              <p className="text-xs text-muted-foreground">
                Agents are assigned left to right, row by row. Applies to fresh terminal sessions.
              </p>
            </div>
          )}
        </div>
        <footer className="flex items-center justify-end gap-2 border-t border-border px-6 py-4">
          <Button variant="outline" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={!canSave} onClick={save}>
            Save changes
          </Button>
        </footer>
      </section>
    </>
  );
}
