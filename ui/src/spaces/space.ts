// The Space record and the checks applied to what the store holds.

export interface Space {
  id: string;
  name: string;
  /** The colour's hue in degrees. */
  hue: number;
  pinned: boolean;
  defaultUrl?: string;
  workdir?: string;
  iconDataUrl?: string;
}

const OPTIONAL_TEXTS = ["defaultUrl", "workdir", "iconDataUrl"] as const;

/**
 * The usable spaces of a stored value. `intact` is false when anything had to be dropped or
 * repaired, so the caller can avoid writing the cleaned list over the original unasked.
 */
export function readSpaces(stored: unknown): { spaces: Space[]; intact: boolean } {
  if (stored === null || stored === undefined) return { spaces: [], intact: true };
  if (!Array.isArray(stored)) return { spaces: [], intact: false };
  const spaces: Space[] = [];
  const seen = new Set<string>();
  let intact = true;
  for (const element of stored) {
    if (
      !element ||
      typeof element !== "object" ||
      Array.isArray(element) ||
      typeof element.id !== "string" ||
      element.id === "" ||
      typeof element.name !== "string" ||
      seen.has(element.id)
    ) {
      intact = false;
      continue;
    }
    seen.add(element.id);
    // Unknown fields are kept: the whole object is written back.
    const space = { ...element } as Space & Record<string, unknown>;
    if (typeof space.hue !== "number" || !Number.isFinite(space.hue)) {
      space.hue = 0;
      intact = false;
    }
    if (typeof space.pinned !== "boolean") {
      space.pinned = space.pinned === true;
      intact = false;
    }
    for (const key of OPTIONAL_TEXTS) {
      if (key in space && typeof space[key] !== "string") {
        delete space[key];
        intact = false;
      }
    }
    spaces.push(space);
  }
  return { spaces, intact };
}

export function readActiveId(stored: unknown): string | null {
  return typeof stored === "string" && stored !== "" ? stored : null;
}

const PNG_DATA_URL = /^data:image\/png;base64,[A-Za-z0-9+/=]*$/;

/** The space's icon, only when it is a PNG data URL: anything else is not shown. */
export function spaceIconUrl(space: Pick<Space, "iconDataUrl">): string | null {
  const url = space.iconDataUrl;
  return typeof url === "string" && PNG_DATA_URL.test(url) ? url : null;
}
