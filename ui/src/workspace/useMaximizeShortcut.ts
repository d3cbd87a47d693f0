// Ctrl/Cmd+Shift+Enter maximizes the active pane, or restores the maximized one.
import { useEffect, useRef } from "react";
import { listenWindow } from "@/kit";

export function isMaximizeShortcut(event: KeyboardEvent): boolean {
  return (event.ctrlKey || event.metaKey) && event.shiftKey && !event.altKey && event.code === "Enter";
}

export function useMaximizeShortcut(
  isActive: boolean,
  activeId: string | null,
  maximizedId: string | null,
  setMaximizedId: (id: string | null) => void,
): void {
  const latest = useRef({ activeId, maximizedId, setMaximizedId });
  latest.current = { activeId, maximizedId, setMaximizedId };

  useEffect(() => {
    if (!isActive) return;
    return listenWindow(
      "keydown",
      (event) => {
        if (!isMaximizeShortcut(event)) return;
        event.preventDefault();
        event.stopPropagation();
        const { activeId, maximizedId, setMaximizedId } = latest.current;
        if (maximizedId) setMaximizedId(null);
        else if (activeId) setMaximizedId(activeId);
      },
      { capture: true },
    );
  }, [isActive]);
}
