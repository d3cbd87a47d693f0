// The spaces model: the list, the active space and the mounted set, written through to the
// store. Every operation applies to the list as it is when the operation lands, so overlapping
// creates and deletes never work from a stale copy.
import { deleteKanbanBoard, initializeKanbanBoard } from "@/ipc/kanban";
import { errorText } from "@/kit/errorText";
import { clearStartupAgents, setStartupAgents } from "@/agents/startupAgents";
import { ACTIVE_SPACE_KEY, addressStoreKey, launcherAppsKey, layoutKey, SPACES_KEY } from "@/store/sharedKeys";
import { storeDelete, storeGet, storeSet } from "@/store/storeCache";
import { buildGridLayout } from "./gridLayout";
import { terminalIds } from "@/panes/paneTree";
import { nextMountedSpaceIds } from "./mountedSpaces";
import { readActiveId, readSpaces, type Space } from "./space";

export interface CreateSpaceRequest {
  name: string;
  hue: number;
  terminalGrid: { rows: number; cols: number };
  defaultUrl?: string;
  workdir?: string;
  iconDataUrl?: string;
  /** One command per grid slot, left to right, row by row; "" for a plain terminal. */
  startupCommands?: string[];
}

export type CreateSpaceResult = { ok: true } | { ok: false; reason: "error"; message: string };

export interface SpacePatch {
  name?: string;
  hue?: number;
  defaultUrl?: string;
  workdir?: string;
  iconDataUrl?: string | null;
}

export interface SpacesSnapshot {
  spaces: Space[];
  pinned: Space[];
  activeId: string | null;
  activeSpace: Space | null;
  mountedSpaceIds: string[];
}

export interface SpacesModel {
  getSnapshot(): SpacesSnapshot;
  subscribe(listener: () => void): () => void;
  setActiveId(id: string | null): void;
  createSpace(request: CreateSpaceRequest): Promise<CreateSpaceResult>;
  togglePin(id: string): void;
  deleteSpace(id: string): Promise<void>;
  updateSpace(id: string, patch: SpacePatch): void;
}

function snapshotOf(spaces: Space[], activeId: string | null, mountedSpaceIds: string[]): SpacesSnapshot {
  return {
    spaces,
    pinned: spaces.filter((space) => space.pinned),
    activeId,
    activeSpace: spaces.find((space) => space.id === activeId) ?? null,
    mountedSpaceIds,
  };
}

function patched(space: Space, patch: SpacePatch): Space {
  const next: Space = { ...space };
  if (patch.name !== undefined) next.name = patch.name.trim();
  if (patch.hue !== undefined) next.hue = patch.hue;
  for (const key of ["defaultUrl", "workdir"] as const) {
    const value = patch[key];
    if (value === undefined) continue;
    if (value === "") delete next[key];
    else next[key] = value;
  }
  if (patch.iconDataUrl === null) delete next.iconDataUrl;
  else if (patch.iconDataUrl !== undefined) next.iconDataUrl = patch.iconDataUrl;
  return next;
}

/** Reads the list and active id from the store cache once; afterwards the model is the truth. */
export function createSpacesModel(): SpacesModel {
  const stored = readSpaces(storeGet(SPACES_KEY));
  let activeId = readActiveId(storeGet(ACTIVE_SPACE_KEY));
  let spaces = stored.spaces;
  let snapshot = snapshotOf(spaces, activeId, nextMountedSpaceIds([], activeId, spaces.map((space) => space.id)));
  const listeners = new Set<() => void>();

  // A damaged list is not replaced by its cleaned copy until the user changes something.
  if (stored.intact) storeSet(SPACES_KEY, spaces);

  function commit(nextSpaces: Space[], nextActiveId: string | null): void {
    const listChanged = nextSpaces !== spaces;
    spaces = nextSpaces;
    activeId = nextActiveId;
    const mounted = nextMountedSpaceIds(
      snapshot.mountedSpaceIds,
      activeId,
      spaces.map((space) => space.id),
    );
    snapshot = snapshotOf(spaces, activeId, mounted);
    if (listChanged) storeSet(SPACES_KEY, spaces);
    for (const listener of [...listeners]) listener();
  }

  function setActiveId(id: string | null): void {
    const next = id === "" ? null : id;
    if (next === null) storeDelete(ACTIVE_SPACE_KEY);
    else storeSet(ACTIVE_SPACE_KEY, next);
    commit(spaces, next);
  }

  async function createSpace(request: CreateSpaceRequest): Promise<CreateSpaceResult> {
    const name = request.name.trim();
    if (name === "") return { ok: false, reason: "error", message: "Name cannot be empty." };
    const id = crypto.randomUUID();
    const space: Space = { id, name, hue: request.hue, pinned: true };
    if (request.defaultUrl !== undefined) space.defaultUrl = request.defaultUrl;
    if (request.workdir !== undefined) space.workdir = request.workdir;
    if (request.iconDataUrl !== undefined) space.iconDataUrl = request.iconDataUrl;

    try {
      await initializeKanbanBoard(id);
    } catch (error) {
      return { ok: false, reason: "error", message: errorText(error) };
    }

    const tree = buildGridLayout(request.terminalGrid);
    storeSet(layoutKey(id), tree);
    const commands = request.startupCommands ?? [];
    if (commands.some((command) => command !== "")) {
      const agents: Record<string, string> = {};
      terminalIds(tree).forEach((paneId, index) => {
        agents[paneId] = commands[index] ?? "";
      });
      setStartupAgents(id, agents);
    }
    commit([...spaces, space], activeId);
    setActiveId(id);
    return { ok: true };
  }

  function togglePin(id: string): void {
    if (!spaces.some((space) => space.id === id)) return;
    commit(
      spaces.map((space) => (space.id === id ? { ...space, pinned: !space.pinned } : space)),
      activeId,
    );
  }

  async function deleteSpace(id: string): Promise<void> {
    await deleteKanbanBoard(id).catch(() => {});
    storeDelete(layoutKey(id));
    storeDelete(addressStoreKey(id));
    storeDelete(launcherAppsKey(id));
    clearStartupAgents(id);
    const remaining = spaces.filter((space) => space.id !== id);
    if (activeId === id) {
      storeDelete(ACTIVE_SPACE_KEY);
      commit(remaining, null);
    } else if (remaining.length !== spaces.length) {
      commit(remaining, activeId);
    }
  }

  function updateSpace(id: string, patch: SpacePatch): void {
    if (patch.name !== undefined && patch.name.trim() === "") return;
    if (!spaces.some((space) => space.id === id)) return;
    commit(
      spaces.map((space) => (space.id === id ? patched(space, patch) : space)),
      activeId,
    );
  }

  return {
    getSnapshot: () => snapshot,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    setActiveId,
    createSpace,
    togglePin,
    deleteSpace,
    updateSpace,
  };
}
