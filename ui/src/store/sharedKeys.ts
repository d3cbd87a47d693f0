// The store keys that agents write too, through the back end's tools: the back end spells them
// the same way, so they live here and nowhere else on the page.

/** The list of spaces. */
export const SPACES_KEY = "brambleyard-spaces";
/** The id of the space shown. */
export const ACTIVE_SPACE_KEY = "brambleyard-active-space";

/** A space's tree of panes. */
export const layoutKey = (spaceId: string) => `brambleyard-layout-${spaceId}`;

/** A space's launcher apps. */
export const launcherAppsKey = (spaceId: string) => "brambleyard-launcher-apps-" + spaceId;

/** A space's current browser address, as a JSON string. */
export const addressStoreKey = (spaceId: string) => "brambleyard-browser-" + spaceId;

/** The title a terminal pane was given, by its space and pane. */
export const terminalTitleKey = (spaceId: string, paneId: string) =>
  `brambleyard-terminal-title-${spaceId}-${paneId}`;
