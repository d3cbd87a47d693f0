// The text a drop onto a terminal types: one shell word per dropped path or address.
import { quoteShellPath } from "@/panes/quoteShellPath";

export interface DropData {
  getData(format: string): string;
}

/** A "file:" address as the path of its file; any other text as it is. */
export function pathOfUri(line: string): string {
  if (!/^file:/i.test(line)) return line;
  try {
    return decodeURIComponent(new URL(line).pathname);
  } catch {
    return line;
  }
}

export function dropTextOf(data: DropData): string {
  const uriList = data.getData("text/uri-list");
  if (uriList) {
    const first = uriList
      .split(/\r?\n/)
      .map((line) => line.trim())
      .find((line) => line !== "" && !line.startsWith("#"));
    return first ? quoteShellPath(pathOfUri(first)) : "";
  }
  return quoteShellPath(data.getData("text/plain"));
}

/** The paths of a native file drop as shell words joined by one space. */
export function nativeDropText(paths: readonly string[]): string {
  return paths
    .map(quoteShellPath)
    .filter((word) => word !== "")
    .join(" ");
}
