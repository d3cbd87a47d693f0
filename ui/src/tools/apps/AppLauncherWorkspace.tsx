// The Apps tool: the space's launcher list with start, stop, remove and the add form, and the log
// screen of one entry.
import { ArrowLeft, Play, Plus, Square, SquareTerminal, Trash2 } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import { Button, Input, mergeClassNames } from "@/kit";
import { AppLogView } from "./AppLogView";
import type { LauncherApp } from "./launcherApps";
import { useLauncherApps } from "./useLauncherApps";

export interface AppLauncherWorkspaceProps {
  spaceId: string;
  workdir?: string;
  /** The space is active, its panel open and this tool selected. */
  enabled: boolean;
}

function StatusDot({ running }: { running: boolean }) {
  const label = running ? "Running" : "Stopped";
  return (
    <span
      role="img"
      aria-label={label}
      title={label}
      className={mergeClassNames("size-2 shrink-0 rounded-full", running ? "bg-green-500" : "bg-muted-foreground/50")}
    />
  );
}

function RowButton({
  label,
  onClick,
  hoverOnly = false,
  children,
}: {
  label: string;
  onClick: () => void;
  hoverOnly?: boolean;
  children: ReactNode;
}) {
  return (
    <Button
      variant="ghost"
      size="icon"
      title={label}
      aria-label={label}
      className={mergeClassNames(
        "size-7",
        hoverOnly && "opacity-0 group-hover:opacity-100 focus-visible:opacity-100",
      )}
      onClick={(event: MouseEvent) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {children}
    </Button>
  );
}

export function AppLauncherWorkspace({ spaceId, workdir, enabled }: AppLauncherWorkspaceProps) {
  const launcher = useLauncherApps(spaceId, workdir, enabled);
  const { apps, running, selected } = launcher;
  const toggle = (app: LauncherApp) => void (running.has(app.id) ? launcher.stop(app) : launcher.start(app));

  if (selected) {
    const isRunning = running.has(selected.id);
    const action = isRunning ? "Stop" : "Start";
    return (
      <div className="flex h-full flex-col">
        <div className="flex h-10 shrink-0 items-center gap-2 border-b border-border px-2">
          <Button
            variant="ghost"
            size="icon"
            className="size-7"
            title="Back to apps"
            aria-label="Back to apps"
            onClick={() => launcher.select(null)}
          >
            <ArrowLeft />
          </Button>
          <StatusDot running={isRunning} />
          <span className="min-w-0 flex-1 truncate text-sm font-medium" title={selected.name}>
            {selected.name}
          </span>
          <Button variant="outline" size="sm" title={action} onClick={() => toggle(selected)}>
            {isRunning ? <Square /> : <Play />}
            {action}
          </Button>
        </div>
        <div className="min-h-0 flex-1">
          <AppLogView appId={selected.id} />
        </div>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col">
      <div className="min-h-0 flex-1 overflow-y-auto p-2">
        {apps.length === 0 ? (
          <div className="flex h-full items-center justify-center text-center text-sm text-muted-foreground">
            No apps yet — add one below.
          </div>
        ) : (
          <ul className="flex flex-col gap-1">
            {apps.map((app) => {
              const isRunning = running.has(app.id);
              return (
                <li
                  key={app.id}
                  className="group flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 hover:bg-accent"
                  onClick={() => launcher.select(app.id)}
                >
                  <StatusDot running={isRunning} />
                  <div className="min-w-0 flex-1">
                    <div className="truncate text-sm" title={app.name}>
                      {app.name}
                    </div>
                    <div className="truncate font-mono text-xs text-muted-foreground" title={app.command}>
                      {app.command}
                    </div>
                  </div>
                  <RowButton label="View logs" hoverOnly onClick={() => launcher.select(app.id)}>
                    <SquareTerminal />
                  </RowButton>
                  <RowButton label={isRunning ? "Stop" : "Start"} onClick={() => toggle(app)}>
                    {isRunning ? <Square /> : <Play />}
                  </RowButton>
                  <RowButton label="Remove" hoverOnly onClick={() => void launcher.remove(app)}>
                    <Trash2 />
                  </RowButton>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      <div className="flex shrink-0 flex-col gap-2 border-t border-border p-2">
        <Input
          placeholder="Name (optional)"
          value={launcher.name}
          onChange={(event) => launcher.setName(event.target.value)}
        />
        <Input
          placeholder="Command, e.g. code ."
          className="font-mono"
          value={launcher.command}
          onChange={(event) => launcher.setCommand(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.nativeEvent.isComposing) launcher.add();
          }}
        />
        {launcher.error && <p className="text-xs text-destructive">{launcher.error}</p>}
        <Button className="w-full" onClick={launcher.add}>
          <Plus />
          Add app
        </Button>
      </div>
    </div>
  );
}
