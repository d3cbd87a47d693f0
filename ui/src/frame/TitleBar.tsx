// The application's own title bar: logo, product and version, the space's name, and the
// window controls. The bar itself drags the window and maximizes it on a double click.
import type { MouseEvent, ReactNode } from "react";
import { Maximize, Minimize, Minus, Square, X } from "lucide-react";
import logo from "@/assets/logo.png";
import { closeWindow, minimizeWindow, startWindowDragging, toggleMaximizeWindow } from "@/ipc/window";
import { useUpdate } from "@/app/providers/UpdateProvider";
import { focusActiveTerminal } from "@/terminal/pane/terminalWidget";
import { useFullscreen } from "./useFullscreen";

const ignore = () => {};

function WindowControl({
  label,
  title,
  onClick,
  children,
}: {
  label: string;
  title: string;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={title}
      onClick={onClick}
      className={
        "group relative flex h-8 w-7 items-center justify-center text-muted-foreground outline-none " +
        "transition-colors hover:text-foreground focus-visible:text-foreground [&_svg]:size-3.5"
      }
    >
      {children}
      <span
        aria-hidden="true"
        className="absolute inset-x-1 bottom-0 h-px bg-[#22c55e]/80 opacity-0 transition-opacity group-hover:opacity-100"
      />
    </button>
  );
}

export function TitleBar({ workflowTitle }: { workflowTitle?: string }) {
  const { currentVersion } = useUpdate();
  const { isFullscreen, toggleFullscreen } = useFullscreen();

  const pressBar = (event: MouseEvent) => {
    if (event.button !== 0 || event.detail !== 1 || isFullscreen) return;
    startWindowDragging().catch(ignore);
  };
  const doubleClickBar = () => {
    if (isFullscreen) toggleFullscreen();
    else toggleMaximizeWindow().catch(ignore);
  };
  // Presses on the controls are theirs alone: no drag, no maximize.
  const keepFromBar = (event: MouseEvent) => event.stopPropagation();
  // A press on the bar or a control takes no focus: the keys typed next still reach the terminal.
  const keepFocus = (event: MouseEvent) => event.preventDefault();
  // Resizing the window from a control leaves the keyboard with the active terminal, even when the
  // control was reached with the keyboard.
  const toggleMaximize = () => {
    toggleMaximizeWindow().catch(ignore);
    focusActiveTerminal();
  };
  const switchFullscreen = () => {
    toggleFullscreen();
    focusActiveTerminal();
  };

  return (
    <header
      data-testid="title-bar"
      onMouseDown={pressBar}
      onMouseDownCapture={keepFocus}
      onDoubleClick={doubleClickBar}
      className={
        "relative flex h-10 shrink-0 items-center gap-2 overflow-hidden border-b border-sidebar-border bg-sidebar " +
        "px-3 select-none shadow-[inset_0_1px_0_rgb(255_255_255/0.04)]"
      }
    >
      <div
        aria-hidden="true"
        className="pointer-events-none absolute -top-10 -left-10 size-40 rounded-full bg-[radial-gradient(closest-side,var(--primary),transparent)] opacity-10"
      />
      <div className="relative flex min-w-0 items-center gap-2">
        <span className="flex size-6 shrink-0 items-center justify-center overflow-hidden rounded-md bg-card">
          <img src={logo} alt="" className="size-5" draggable={false} />
        </span>
        <span className="text-sm font-semibold">BrambleYard</span>
        <span
          data-testid="version-pill"
          className="hidden rounded-full border border-border px-1.5 py-px text-[10px] tracking-wide text-muted-foreground uppercase sm:inline"
        >
          {"desktop" + (currentVersion ? " v" + currentVersion : "")}
        </span>
      </div>
      <div
        className={
          "pointer-events-none absolute top-1/2 left-1/2 hidden max-w-[42%] -translate-x-1/2 -translate-y-1/2 items-center " +
          "gap-2 text-xs text-muted-foreground sm:flex"
        }
      >
        <span aria-hidden="true" className="h-px w-4 shrink-0 bg-border" />
        <span className="truncate">{workflowTitle ?? "No workflow selected"}</span>
        <span aria-hidden="true" className="h-px w-4 shrink-0 bg-border" />
      </div>
      <div className="relative ml-auto flex items-center" onMouseDown={keepFromBar} onDoubleClick={keepFromBar}>
        <WindowControl label="Hide window" title="Hide" onClick={() => minimizeWindow().catch(ignore)}>
          <Minus />
        </WindowControl>
        <WindowControl label="Resize window" title="Resize" onClick={toggleMaximize}>
          <Square />
        </WindowControl>
        <WindowControl
          label={isFullscreen ? "Exit fullscreen" : "Enter fullscreen"}
          title={isFullscreen ? "Exit fullscreen (F11)" : "Fullscreen (F11)"}
          onClick={switchFullscreen}
        >
          {isFullscreen ? <Minimize /> : <Maximize />}
        </WindowControl>
        <WindowControl label="Close window" title="Close" onClick={() => closeWindow().catch(ignore)}>
          <X />
        </WindowControl>
      </div>
    </header>
  );
}
