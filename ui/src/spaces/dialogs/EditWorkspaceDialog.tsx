// Edits a space's name, colour, icon, folder, browser address and startup agents; the pane
// layout itself is not edited here.
import { useState } from "react";
import { getStartupAgents, setStartupAgents } from "@/agents/startupAgents";
import { Button, Dialog, DialogContent } from "@/kit";
import type { Space } from "../space";
import type { SpacePatch } from "../spacesModel";
import { countsOfStartupAgents, startupAgentMap, totalAgents, type AgentCounts } from "./agentCounts";
import { editPreviewGrid, storedTerminalIds } from "./paneFigures";
import {
  DialogAside,
  Field,
  FolderField,
  GridPreview,
  IconUpload,
  NameAndColor,
  PreviewCard,
  StartupAgentsSection,
  UrlField,
} from "./SpaceFormParts";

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
      <DialogAside
        width={250}
        glowSize={208}
        hue={hue}
        caption="Workspace editor"
        title="Edit workspace"
        description="Name, colour, folder, address and startup agents of this workspace"
      >
        <PreviewCard name={displayName} hue={hue} icon={icon} folder={folder} panes={Math.max(1, paneCount)} agents={assigned}>
          <GridPreview rows={preview.rows} cols={preview.cols} cells={preview.cells} hue={hue} className="h-24 w-full" />
        </PreviewCard>
        <div className="relative flex flex-col gap-2">
          <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Startup capacity</p>
          <div className="h-1.5 overflow-hidden rounded-full bg-muted">
            <div className="h-full bg-primary" style={{ width: `${capacity}%` }} data-testid="capacity-bar" />
          </div>
          <p className="text-xs text-muted-foreground">
            {assigned} / {paneCount} assigned
          </p>
        </div>
      </DialogAside>

      <section className="flex min-w-0 flex-1 flex-col">
        <header className="border-b border-border px-6 pt-5 pb-4">
          <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Workspace settings</p>
          <h3 className="text-base font-semibold">Identity, project and launch</h3>
        </header>
        <div className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-6 py-5">
          <div className="flex gap-4">
            <IconUpload name={displayName} hue={hue} icon={icon} size={80} onChange={setIcon} />
            <div className="flex min-w-0 flex-1 flex-col gap-4">
              <NameAndColor id="edit-name" name={name} onNameChange={setName} onEnter={save} hue={hue} onHueChange={setHue} />
            </div>
          </div>
          <Field label="Working directory">
            <FolderField value={folder} onChange={setFolder} />
          </Field>
          <UrlField id="edit-url" value={url} onChange={setUrl} onEnter={save} />
          {paneCount > 0 && (
            <StartupAgentsSection
              counts={counts}
              paneCount={paneCount}
              columns={2}
              note="Agents are assigned left to right, row by row. Applies to fresh terminal sessions."
              onCountsChange={setCounts}
            />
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
