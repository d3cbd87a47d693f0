// The browser tool's two address settings.

/** Opened when a space has neither a stored nor a default address, and for an empty field. */
export const HOME_PAGE = "https://www.google.com";

/** Host whose "/search" page answers typed text that is not an address. */
export const SEARCH_HOST = "www.google.com";
