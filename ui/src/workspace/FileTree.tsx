// The files panel's tree of the space's folder: a click hands "@path" to the caller, a drag
// drops it onto a terminal pane.
import { useEffect, useRef, useState } from "react";
import { Folder } from "lucide-react";
import { rootLabel } from "./fileTreePaths";
import { FileTreeNode } from "./FileTreeNode";
import { useDirectoryListing } from "./useDirectoryListing";

export const COPIED_MARK_MS = 1200;

export interface FileTreeProps {
  rootPath: string;
  onFileSelect: (relativePath: string) => void;
}

export function FileTree({ rootPath, onFileSelect }: FileTreeProps) {
  const listing = useDirectoryListing(rootPath);
  const [copiedPath, setCopiedPath] = useState<string | null>(null);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
  }, []);

  const onCopy = (path: string) => {
    onFileSelect(path);
    setCopiedPath(path);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopiedPath(null), COPIED_MARK_MS);
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-sidebar text-sidebar-foreground">
      <div className="flex h-9 shrink-0 items-center gap-2 border-b border-sidebar-border px-3 text-xs font-medium">
        <Folder className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
        <span className="truncate" title={rootPath}>
          {rootLabel(rootPath)}
        </span>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto py-1 text-xs" role="tree" aria-label="Files">
        {listing.state === "loading" && <p className="px-3 py-1 text-muted-foreground">Loading…</p>}
        {listing.state === "failed" && <p className="px-3 py-1 break-words text-destructive">{listing.error}</p>}
        {listing.state === "loaded" &&
          listing.entries.map((entry) => (
            <FileTreeNode
              key={entry.path}
              entry={entry}
              rootPath={rootPath}
              depth={0}
              onCopy={onCopy}
              copiedPath={copiedPath}
            />
          ))}
      </div>
      <p className="shrink-0 border-t border-sidebar-border px-3 py-2 text-[11px] text-sidebar-muted-foreground">
        Click — insert <span className="font-mono">@path</span> · Drag — drop tag into terminal
      </p>
    </div>
  );
}
