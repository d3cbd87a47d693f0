// Path texts of the file tree: the header's folder name and the root-relative paths it hands out.

/** The root's last path segment ("\" read as "/"), or the whole root text when it has none. */
export function rootLabel(rootPath: string): string {
  const segments = rootPath.replace(/\\/g, "/").split("/").filter((segment) => segment !== "");
  return segments.length > 0 ? segments[segments.length - 1] : rootPath;
}

/** The entry's path below the root with "/" separators, or the entry path when it is not below it. */
export function relativePath(rootPath: string, entryPath: string): string {
  const root = rootPath.replace(/\\/g, "/").replace(/\/$/, "");
  const path = entryPath.replace(/\\/g, "/");
  if (!path.startsWith(root)) return entryPath;
  const rest = path.slice(root.length);
  return rest.startsWith("/") ? rest.slice(1) : rest;
}

/** What a dragged row types: "@" and the path, with "/" after a folder. */
export function dragPayload(path: string, isDirectory: boolean): string {
  return "@" + path + (isDirectory ? "/" : "");
}
