// A plain stand-in for the main layout: lists the spaces and lets the user create, select,
// pin, rename and delete them.
import { useState, type FormEvent } from "react";
import { Check, Pencil, Pin, PinOff, Plus, Trash2, X } from "lucide-react";
import { Button } from "@/kit/Button";
import { Input } from "@/kit/Input";
import { mergeClassNames } from "@/kit/classNames";
import { spaceIconUrl, type Space } from "@/spaces/space";
import { useSpaces, type SpacesView } from "@/spaces/useSpaces";
import { useConfirm } from "./ConfirmProvider";

function SpaceRow({ space, model }: { space: Space; model: SpacesView }) {
  const confirm = useConfirm();
  const [draft, setDraft] = useState<string | null>(null);
  const icon = spaceIconUrl(space);
  const active = model.activeId === space.id;

  const rename = (event: FormEvent) => {
    event.preventDefault();
    if (draft !== null) model.updateSpace(space.id, { name: draft });
    setDraft(null);
  };
  const remove = async () => {
    const yes = await confirm({
      title: `Delete "${space.name}"?`,
      description: "Its layout, browser address, launcher apps and Kanban board are removed.",
      confirmLabel: "Delete",
      destructive: true,
    });
    if (yes) await model.deleteSpace(space.id);
  };

  return (
    <li
      className={mergeClassNames(
        "flex items-center gap-2 rounded-md px-2 py-1",
        active ? "bg-sidebar-accent" : "hover:bg-sidebar-accent/60",
      )}
    >
      <span
        aria-hidden="true"
        className="flex size-6 shrink-0 items-center justify-center overflow-hidden rounded-sm text-xs font-semibold text-brand-ink"
        style={{ backgroundColor: `hsl(${space.hue} 70% 50%)` }}
      >
        {icon ? <img src={icon} alt="" className="size-full object-cover" /> : space.name.charAt(0).toUpperCase()}
      </span>
      {draft === null ? (
        <button
          type="button"
          className="min-w-0 flex-1 truncate text-left text-sm"
          aria-current={active ? "true" : undefined}
          onClick={() => model.setActiveId(space.id)}
        >
          {space.name}
        </button>
      ) : (
        <form className="flex min-w-0 flex-1 gap-1" onSubmit={rename}>
          <Input
            autoFocus
            aria-label="Space name"
            className="h-7"
            value={draft}
            onChange={(event) => setDraft(event.target.value)}
          />
          <Button type="submit" size="icon" variant="ghost" className="size-7" aria-label="Save name">
            <Check />
          </Button>
          <Button type="button" size="icon" variant="ghost" className="size-7" aria-label="Cancel rename" onClick={() => setDraft(null)}>
            <X />
          </Button>
        </form>
      )}
      {draft === null && (
        <>
          <Button
            size="icon"
            variant="ghost"
            className="size-7"
            aria-label={space.pinned ? `Unpin ${space.name}` : `Pin ${space.name}`}
            onClick={() => model.togglePin(space.id)}
          >
            {space.pinned ? <Pin /> : <PinOff />}
          </Button>
          <Button size="icon" variant="ghost" className="size-7" aria-label={`Rename ${space.name}`} onClick={() => setDraft(space.name)}>
            <Pencil />
          </Button>
          <Button size="icon" variant="ghost" className="size-7" aria-label={`Delete ${space.name}`} onClick={remove}>
            <Trash2 />
          </Button>
        </>
      )}
    </li>
  );
}

export function MainLayout() {
  const model = useSpaces();
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);

  const create = async (event: FormEvent) => {
    event.preventDefault();
    setCreating(true);
    const result = await model.createSpace({ name, hue: 140, terminalGrid: { rows: 1, cols: 1 } });
    setCreating(false);
    if (result.ok) {
      setName("");
      setError(null);
    } else {
      setError(result.message);
    }
  };

  return (
    <div className="flex h-full">
      <aside className="flex w-72 shrink-0 flex-col gap-3 border-r border-sidebar-border bg-sidebar p-3 text-sidebar-foreground">
        <h1 className="text-xs font-semibold tracking-wide text-sidebar-muted-foreground uppercase">Spaces</h1>
        <ul className="flex min-h-0 flex-1 flex-col gap-1 overflow-y-auto" aria-label="Spaces">
          {model.spaces.map((space) => (
            <SpaceRow key={space.id} space={space} model={model} />
          ))}
        </ul>
        <form className="flex flex-col gap-2" onSubmit={create}>
          <div className="flex gap-2">
            <Input aria-label="New space name" placeholder="New space" value={name} onChange={(event) => setName(event.target.value)} />
            <Button type="submit" size="icon" aria-label="Create space" disabled={creating}>
              <Plus />
            </Button>
          </div>
          {error && (
            <p role="alert" className="text-xs text-destructive">
              {error}
            </p>
          )}
        </form>
      </aside>
      <main className="flex min-w-0 flex-1 items-center justify-center">
        {model.activeSpace ? (
          <h2 className="text-lg font-semibold">{model.activeSpace.name}</h2>
        ) : (
          <div className="text-center">
            <p className="text-sm">Select or create a workspace to begin</p>
            <p className="text-xs text-muted-foreground">Use the sidebar to manage spaces</p>
          </div>
        )}
      </main>
    </div>
  );
}
