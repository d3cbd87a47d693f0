// One library entry in the panel: its picture, a path drag onto a terminal pane, and the
// edit, copy, reveal and delete buttons with its age while hovered.
import { useEffect, useState } from "react";
import { Copy, FolderOpen, Pencil, Trash2 } from "lucide-react";
import { revealItemInDir } from "@/ipc/opener";
import { deleteScreenshot, type ScreenshotInfo } from "@/ipc/screenshot";
import { quoteShellPath } from "@/panes/quoteShellPath";
import { useRowDrag } from "@/workspace/useRowDrag";
import { ageText } from "./format";
import { useScreenshotDataUrl } from "./useScreenshotPicture";

export function ScreenshotThumbnail({
  info,
  reloadKey,
  onEdit,
  onDeleted,
}: {
  info: ScreenshotInfo;
  reloadKey: number;
  onEdit: (path: string) => void;
  onDeleted: (path: string) => void;
}) {
  const source = useScreenshotDataUrl(info.path, reloadKey);
  const [copied, setCopied] = useState(false);
  const startDrag = useRowDrag(quoteShellPath(info.path));

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);

  const copyPath = () => {
    navigator.clipboard
      .writeText(info.path)
      .then(() => setCopied(true))
      .catch(() => console.error("[screenshot] copy path failed"));
  };
  const reveal = () => {
    revealItemInDir(info.path).catch(() => console.error("[screenshot] reveal in folder failed"));
  };
  const remove = () => {
    deleteScreenshot(info.path)
      .then(() => onDeleted(info.path))
      .catch(() => console.error("[screenshot] delete failed"));
  };

  const button = "rounded bg-black/60 p-1 text-white hover:bg-black/80";
  return (
    <div
      className="group relative h-24 overflow-hidden rounded-md border border-border bg-muted"
      data-testid="screenshot-thumbnail"
      data-path={info.path}
      onMouseDown={startDrag}
    >
      {source ? (
        <img src={source} alt={info.filename} draggable={false} className="h-24 w-full object-cover" />
      ) : (
        <div className="h-24 w-full animate-pulse bg-muted" />
      )}
      <div className="absolute inset-0 hidden flex-col justify-between bg-black/30 p-1 group-hover:flex">
        <div className="flex justify-end gap-1" onMouseDown={(event) => event.stopPropagation()}>
          <button type="button" title="Edit / annotate" className={button} onClick={() => onEdit(info.path)}>
            <Pencil className="size-3" />
          </button>
          <button type="button" title="Copy path" className={button} onClick={copyPath}>
            {copied ? <span className="text-[10px] font-bold">OK</span> : <Copy className="size-3" />}
          </button>
          <button type="button" title="Reveal in Explorer" className={button} onClick={reveal}>
            <FolderOpen className="size-3" />
          </button>
          <button type="button" title="Delete" className={button} onClick={remove}>
            <Trash2 className="size-3" />
          </button>
        </div>
        <span className="self-start rounded bg-black/60 px-1 text-[10px] text-white">{ageText(info.created_at)}</span>
      </div>
    </div>
  );
}
