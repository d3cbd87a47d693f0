// One row of the file tree; a folder lists its entries on first expansion and keeps them.
import { useState } from "react";
import { Check, ChevronDown, ChevronRight, File, Folder, FolderOpen, Loader2 } from "lucide-react";
import { readDir, type FsEntry } from "@/ipc/files";
import { dragPayload, relativePath } from "./fileTreePaths";
import { useRowDrag } from "./useRowDrag";

export interface FileTreeNodeProps {
  entry: FsEntry;
  rootPath: string;
  depth: number;
  onCopy: (relativePath: string) => void;
  copiedPath: string | null;
}

const indent = (depth: number) => 6 + 14 * depth;

export function FileTreeNode({ entry, rootPath, depth, onCopy, copiedPath }: FileTreeNodeProps) {
  const [expanded, setExpanded] = useState(false);
  const [children, setChildren] = useState<FsEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const path = relativePath(rootPath, entry.path);
  const onMouseDown = useRowDrag(dragPayload(path, entry.is_dir));
  const copied = !entry.is_dir && copiedPath === path;

  const onClick = () => {
    if (!entry.is_dir) {
      onCopy(path);
      return;
    }
    if (loading) return;
    if (children === null) {
      setLoading(true);
      readDir(entry.path)
        // An unreadable folder shows as empty.
        .then(setChildren, () => setChildren([]))
        .finally(() => setLoading(false));
    }
    setExpanded((open) => !open);
  };

  let mark = null;
  if (entry.is_dir) {
    if (loading) mark = <Loader2 className="size-3 animate-spin" aria-hidden="true" />;
    else if (expanded) mark = <ChevronDown className="size-3" aria-hidden="true" />;
    else mark = <ChevronRight className="size-3" aria-hidden="true" />;
  } else if (copied) {
    mark = <Check className="size-3 text-green-300" aria-hidden="true" />;
  }
  const Icon = entry.is_dir ? (expanded ? FolderOpen : Folder) : File;

  return (
    <div role="none">
      <button
        type="button"
        role="treeitem"
        aria-expanded={entry.is_dir ? expanded : undefined}
        title={path}
        className={`flex h-6 w-full items-center gap-1.5 pr-2 text-left select-none hover:bg-sidebar-accent ${
          copied ? "bg-green-500/15 text-green-300" : ""
        }`}
        style={{ paddingLeft: indent(depth) }}
        onMouseDown={onMouseDown}
        onClick={onClick}
      >
        <span className="flex size-3 shrink-0 items-center justify-center text-muted-foreground">{mark}</span>
        <Icon className="size-3.5 shrink-0 text-muted-foreground" aria-hidden="true" />
        <span className="truncate">{entry.name}</span>
      </button>
      {entry.is_dir && expanded && children !== null && (
        <div role="group">
          {children.length === 0 ? (
            <p className="h-6 leading-6 text-sidebar-muted-foreground" style={{ paddingLeft: indent(depth + 1) }}>
              empty
            </p>
          ) : (
            children.map((child) => (
              <FileTreeNode
                key={child.path}
                entry={child}
                rootPath={rootPath}
                depth={depth + 1}
                onCopy={onCopy}
                copiedPath={copiedPath}
              />
            ))
          )}
        </div>
      )}
    </div>
  );
}
