// The side panel's file search: 160 ms after the last change of the text, one search of at most
// 200 hits; a result for an older text is dropped.
import { useEffect, useState } from "react";
import { searchFiles, type FileMatch } from "@/ipc/files";

export const SEARCH_DELAY_MS = 160;
export const SEARCH_LIMIT = 200;

export type SearchState = { kind: "off" } | { kind: "searching" } | { kind: "done"; hits: FileMatch[] };

export function useFileSearch(workdir: string | undefined, text: string): SearchState {
  const query = text.trim();
  const [state, setState] = useState<SearchState>({ kind: "off" });

  useEffect(() => {
    if (!workdir || !query) {
      setState({ kind: "off" });
      return;
    }
    let current = true;
    setState({ kind: "searching" });
    const timer = window.setTimeout(() => {
      searchFiles(workdir, query, SEARCH_LIMIT).then(
        (hits) => current && setState({ kind: "done", hits }),
        () => current && setState({ kind: "done", hits: [] }),
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      window.clearTimeout(timer);
    };
  }, [workdir, query]);

  return query ? state : { kind: "off" };
}
