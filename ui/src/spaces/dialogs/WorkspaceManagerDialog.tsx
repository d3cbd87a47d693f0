// Lists every space with its pane and agent counts; edit, pin and delete per row, and the way
// into the creation wizard.
import { useState } from "react";
import { Pencil, Pin, PinOff, Plus, SquareTerminal, Trash2 } from "lucide-react";
import { Button, Dialog, DialogContent, DialogDescription, DialogTitle } from "@/kit";
import { errorText } from "@/kit/errorText";
import type { Space } from "../space";
import type { CreateSpaceRequest, CreateSpaceResult, SpacePatch } from "../spacesModel";
import { CreateWorkspaceWizard } from "./CreateWorkspaceWizard";
import { EditWorkspaceDialog } from "./EditWorkspaceDialog";
import { assignedAgentCount, managerPaneCount } from "./paneFigures";
import { Figures, SpaceTile } from "./SpaceFormParts";

export interface WorkspaceManagerDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  spaces: readonly Space[];
  onCreate: (request: CreateSpaceRequest) => Promise<CreateSpaceResult>;
  onTogglePin: (id: string) => void;
  onDelete: (id: string) => void;
  onUpdate: (id: string, patch: SpacePatch) => void;
}

export function WorkspaceManagerDialog({
  open,
  onOpenChange,
  spaces,
  onCreate,
  onTogglePin,
  onDelete,
  onUpdate,
}: WorkspaceManagerDialogProps) {
  const [wizardOpen, setWizardOpen] = useState(false);
  const [editing, setEditing] = useState<Space | null>(null);
  const [createError, setCreateError] = useState<string | null>(null);

  const setOpen = (next: boolean) => {
    if (!next) setCreateError(null);
    onOpenChange(next);
  };
  const create = (request: CreateSpaceRequest) => {
    setCreateError(null);
    // The wizard has closed already; a failure is told here rather than lost with it.
    onCreate(request).then(
      (result) => (result.ok ? setOpen(false) : setCreateError(result.message)),
      (error) => setCreateError(errorText(error)),
    );
  };

  return (
    <>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent className="flex max-w-[672px] flex-col gap-0 p-0">
          <header className="flex items-end justify-between gap-3 border-b border-border px-6 pt-5 pb-4">
            <div>
              <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Workspace manager</p>
              <DialogTitle className="text-lg">Spaces</DialogTitle>
              <DialogDescription className="sr-only">Create, edit, pin and delete workspaces</DialogDescription>
            </div>
            <span className="brand-glow-pill mr-8 rounded-full border px-2 py-0.5 text-[11px]">{spaces.length} workspaces</span>
          </header>
          {createError !== null && (
            <div role="alert" className="mx-6 mt-4 rounded-lg border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-destructive">
              <p className="font-semibold">The workspace was not created.</p>
              <p className="break-words">{createError}</p>
            </div>
          )}
          <div className="max-h-[58vh] overflow-y-auto px-6 py-4">
            {spaces.length === 0 ? (
              <div className="flex flex-col items-center gap-2 rounded-xl border border-dashed border-border px-6 py-10 text-center">
                <SquareTerminal className="size-6 text-muted-foreground" aria-hidden="true" />
                <p className="text-sm font-semibold">No spaces yet</p>
                <p className="text-xs text-muted-foreground">Create a workspace with terminals, browser, git and agents.</p>
              </div>
            ) : (
              <ul className="flex flex-col gap-2" aria-label="Spaces">
                {spaces.map((space) => (
                  <SpaceRow
                    key={space.id}
                    space={space}
                    onEdit={() => setEditing(space)}
                    onTogglePin={() => onTogglePin(space.id)}
                    onDelete={() => onDelete(space.id)}
                  />
                ))}
              </ul>
            )}
          </div>
          <footer className="flex items-center justify-end gap-2 border-t border-border px-6 py-4">
            <Button variant="outline" onClick={() => setOpen(false)}>
              Close
            </Button>
            <Button onClick={() => setWizardOpen(true)}>
              <Plus aria-hidden="true" />
              New workspace
            </Button>
          </footer>
        </DialogContent>
      </Dialog>
      <CreateWorkspaceWizard open={wizardOpen} onOpenChange={setWizardOpen} onCreate={create} />
      {editing && (
        <EditWorkspaceDialog
          space={editing}
          open
          onOpenChange={(next) => !next && setEditing(null)}
          onSave={(patch) => onUpdate(editing.id, patch)}
        />
      )}
    </>
  );
}

function SpaceRow({
  space,
  onEdit,
  onTogglePin,
  onDelete,
}: {
  space: Space;
  onEdit: () => void;
  onTogglePin: () => void;
  onDelete: () => void;
}) {
  return (
    <li className="group flex items-center gap-3 rounded-xl border border-border bg-muted/30 p-2.5 hover:bg-muted/60">
      <SpaceTile name={space.name} hue={space.hue} icon={space.iconDataUrl ?? null} size={48} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <p className="flex items-center gap-1.5 truncate text-sm font-semibold">
          <span className="truncate">{space.name}</span>
          {space.pinned && <Pin className="size-3 shrink-0 text-primary" aria-label="pinned" />}
        </p>
        <p className="truncate font-mono text-[11px] text-muted-foreground">{space.workdir || "default shell directory"}</p>
        <Figures panes={managerPaneCount(space.id)} agents={assignedAgentCount(space.id)} />
      </div>
      <div className="flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
        <Button variant="ghost" size="icon" className="size-8" title="Edit workspace" aria-label="Edit workspace" onClick={onEdit}>
          <Pencil aria-hidden="true" />
        </Button>
        {space.pinned ? (
          <Button variant="ghost" size="icon" className="size-8 text-primary" title="Unpin" aria-label="Unpin" onClick={onTogglePin}>
            <Pin aria-hidden="true" />
          </Button>
        ) : (
          <Button variant="ghost" size="icon" className="size-8" title="Pin to sidebar" aria-label="Pin to sidebar" onClick={onTogglePin}>
            <PinOff aria-hidden="true" />
          </Button>
        )}
        <Button variant="ghost" size="icon" className="size-8" title="Delete space" aria-label="Delete space" onClick={onDelete}>
          <Trash2 aria-hidden="true" />
        </Button>
      </div>
    </li>
  );
}
