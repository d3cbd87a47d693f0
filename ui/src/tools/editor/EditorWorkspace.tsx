// The Editor tool: a file tree with search on the left, tabs, the code editor and a status bar.
import { ChevronDown, ChevronRight, File, Folder, Loader2, RefreshCw, X } from "lucide-react";
import { useRef, useState } from "react";
import type { Confirm } from "@/app/ConfirmProvider";
import type { FileMatch, FsEntry } from "@/ipc/files";
import { rootLabel } from "@/workspace/fileTreePaths";
import { baseName, languageLabel } from "./language";
import { useCodeEditor, type Cursor } from "./useCodeEditor";
import { useEditorTabs } from "./useEditorTabs";
import { useFileSearch } from "./useFileSearch";
import { useFileTree, type FolderState } from "./useFileTree";

export interface EditorWorkspaceProps {
  workdir?: string;
  /** Passed by the workspace view; the editor does not use it. */
  spaceId?: string;
  /** The app's confirm dialog, asked before a save overwrites a file changed on disk. */
  confirm: Confirm;
}

export function EditorWorkspace({ workdir, confirm }: EditorWorkspaceProps) {
  if (!workdir) {
    return (
      <div className="flex h-full items-center justify-center text-sm text-neutral-500">
        No working directory set for this workspace.
      </div>
    );
  }
  return <EditorWithFolder workdir={workdir} confirm={confirm} />;
}

function EditorWithFolder({ workdir, confirm }: { workdir: string; confirm: Confirm }) {
  const editorParent = useRef<HTMLDivElement>(null);
  const [cursor, setCursor] = useState<Cursor>({ line: 1, column: 1 });
  const textOf = useRef<(path: string) => string | undefined>(() => undefined);
  const tabs = useEditorTabs((path) => textOf.current(path), confirm);
  const activeTab = tabs.tabs.find((tab) => tab.path === tabs.activePath);
  const editor = useCodeEditor(editorParent, activeTab?.path ?? null, activeTab?.content, {
    onTextChange: tabs.changeText,
    onSave: tabs.save,
    onCursor: setCursor,
  });
  textOf.current = editor.textOf;

  const closeTab = (path: string) => {
    editor.forget(path);
    tabs.close(path);
  };

  return (
    <div className="flex h-full min-h-0 bg-neutral-950 text-neutral-200">
      <SidePanel workdir={workdir} activePath={tabs.activePath} onOpen={tabs.open} />
      <div className="flex min-w-0 flex-1 flex-col">
        <div className="flex h-9 shrink-0 items-stretch overflow-x-auto border-b border-neutral-800 [scrollbar-width:none] [&::-webkit-scrollbar]:hidden">
          {tabs.tabs.length === 0 ? (
            <span className="flex items-center px-3 text-xs text-neutral-500">Click a file to open it</span>
          ) : (
            tabs.tabs.map((tab) => (
              <div
                key={tab.path}
                title={tab.path}
                onClick={() => tabs.open(tab.path)}
                className={`group flex shrink-0 cursor-pointer items-center gap-1.5 border-r border-neutral-800 px-3 text-xs ${
                  tab.path === tabs.activePath ? "bg-neutral-900 text-neutral-100" : "text-neutral-400 hover:bg-neutral-900/60"
                }`}
              >
                <span className="max-w-[140px] truncate">{baseName(tab.path)}</span>
                {tab.modified && <span aria-label="Unsaved changes" className="h-1.5 w-1.5 rounded-full bg-green-500" />}
                <button
                  type="button"
                  aria-label={`Close ${baseName(tab.path)}`}
                  onClick={(event) => {
                    event.stopPropagation();
                    closeTab(tab.path);
                  }}
                  className="invisible rounded p-0.5 text-neutral-500 hover:text-neutral-200 group-hover:visible"
                >
                  <X className="h-3 w-3" />
                </button>
              </div>
            ))
          )}
        </div>
        <div className="relative min-h-0 flex-1">
          <div ref={editorParent} className={`absolute inset-0 ${activeTab ? "" : "hidden"}`} />
          {!activeTab && (
            <div className="flex h-full items-center justify-center text-sm text-neutral-500">
              Select a file from the tree
            </div>
          )}
        </div>
        <div className="flex h-5 shrink-0 items-center gap-4 border-t border-neutral-800 px-3 text-[11px] text-neutral-500">
          <span>{`Ln ${cursor.line}, Col ${cursor.column}`}</span>
          {tabs.activePath && <span>{languageLabel(tabs.activePath)}</span>}
          {activeTab?.modified && <span className="text-amber-400">unsaved — Ctrl+S to save</span>}
        </div>
      </div>
    </div>
  );
}

function SidePanel({
  workdir,
  activePath,
  onOpen,
}: {
  workdir: string;
  activePath: string | null;
  onOpen: (path: string) => void;
}) {
  const [text, setText] = useState("");
  const searchField = useRef<HTMLInputElement>(null);
  const tree = useFileTree(workdir);
  const search = useFileSearch(workdir, text);

  return (
    <div className="flex w-52 shrink-0 flex-col border-r border-neutral-800">
      <div className="flex h-8 shrink-0 items-center gap-1.5 px-2 text-xs">
        <Folder className="h-3.5 w-3.5 shrink-0 text-neutral-500" />
        <span className="min-w-0 flex-1 truncate font-medium" title={workdir}>
          {rootLabel(workdir)}
        </span>
        <button
          type="button"
          title="Refresh"
          aria-label="Refresh"
          onClick={tree.refresh}
          className="rounded p-1 text-neutral-500 hover:bg-neutral-800 hover:text-neutral-200"
        >
          <RefreshCw className="h-3.5 w-3.5" />
        </button>
      </div>
      <div className="relative px-2 pb-2">
        <input
          ref={searchField}
          value={text}
          placeholder="Search files…"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Escape") setText("");
          }}
          className="h-7 w-full rounded border border-neutral-800 bg-neutral-900 px-2 pr-7 text-xs outline-none placeholder:text-neutral-600 focus:border-green-700"
        />
        {text && (
          <button
            type="button"
            aria-label="Clear"
            title="Clear"
            onClick={() => {
              setText("");
              searchField.current?.focus();
            }}
            className="absolute right-3 top-1.5 rounded p-0.5 text-neutral-500 hover:text-neutral-200"
          >
            <X className="h-3 w-3" />
          </button>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto pb-2 text-xs">
        {search.kind === "off" ? (
          <TreeRows
            entries={tree.root}
            depth={0}
            folders={tree.folders}
            activePath={activePath}
            onToggle={tree.toggle}
            onOpen={onOpen}
          />
        ) : search.kind === "searching" ? (
          <p className="px-3 py-2 text-neutral-500">Searching…</p>
        ) : search.hits.length === 0 ? (
          <p className="px-3 py-2 text-neutral-500">No matching files</p>
        ) : (
          search.hits.map((hit) => <SearchRow key={hit.path} hit={hit} active={hit.path === activePath} onOpen={onOpen} />)
        )}
      </div>
    </div>
  );
}

function SearchRow({ hit, active, onOpen }: { hit: FileMatch; active: boolean; onOpen: (path: string) => void }) {
  return (
    <button
      type="button"
      onClick={() => onOpen(hit.path)}
      className={`flex w-full items-center gap-1.5 px-2 py-0.5 text-left ${
        active ? "bg-green-950/60 text-green-200" : "hover:bg-neutral-900"
      }`}
    >
      <File className="h-3.5 w-3.5 shrink-0 text-neutral-500" />
      <span className="shrink-0 truncate">{hit.name}</span>
      <span title={hit.rel} className="ml-auto min-w-0 truncate pl-2 text-right text-[10px] text-neutral-600">
        {hit.rel}
      </span>
    </button>
  );
}

function TreeRows({
  entries,
  depth,
  folders,
  activePath,
  onToggle,
  onOpen,
}: {
  entries: FsEntry[];
  depth: number;
  folders: Record<string, FolderState>;
  activePath: string | null;
  onToggle: (path: string) => void;
  onOpen: (path: string) => void;
}) {
  return (
    <>
      {entries.map((entry) => {
        const indent = { paddingLeft: 4 + 12 * depth };
        if (!entry.is_dir) {
          return (
            <button
              key={entry.path}
              type="button"
              style={indent}
              onClick={() => onOpen(entry.path)}
              className={`flex w-full items-center gap-1.5 py-0.5 pr-2 text-left ${
                entry.path === activePath ? "bg-green-950/60 text-green-200" : "hover:bg-neutral-900"
              }`}
            >
              <span className="w-3.5 shrink-0" />
              <File className="h-3.5 w-3.5 shrink-0 text-neutral-500" />
              <span className="truncate">{entry.name}</span>
            </button>
          );
        }
        const folder = folders[entry.path];
        const Mark = folder?.loading ? Loader2 : folder?.expanded ? ChevronDown : ChevronRight;
        return (
          <div key={entry.path}>
            <button
              type="button"
              style={indent}
              aria-expanded={folder?.expanded ?? false}
              onClick={() => onToggle(entry.path)}
              className="flex w-full items-center gap-1.5 py-0.5 pr-2 text-left hover:bg-neutral-900"
            >
              <Mark className={`h-3.5 w-3.5 shrink-0 text-neutral-500 ${folder?.loading ? "animate-spin" : ""}`} />
              <Folder className="h-3.5 w-3.5 shrink-0 text-neutral-500" />
              <span className="truncate">{entry.name}</span>
            </button>
            {folder?.expanded && folder.entries && (
              <TreeRows
                entries={folder.entries}
                depth={depth + 1}
                folders={folders}
                activePath={activePath}
                onToggle={onToggle}
                onOpen={onOpen}
              />
            )}
          </div>
        );
      })}
    </>
  );
}
