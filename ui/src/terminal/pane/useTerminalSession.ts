// Shows a pane's terminal session in its terminal area: takes the session from the registry (or
// creates it), binds it to this pane, keeps it fitted, and leaves it running on unmount.
import { useEffect, useRef, useState, type RefObject } from "react";
import { useReportActivity } from "@/panes/AgentActivityContext";
import type { TerminalSession } from "../terminalSession";
import { fitOnResize } from "../fitOnResize";
import { terminalThemes } from "../themes";
import { loadTerminalSessions } from "./terminalWidget";
import { useTerminalServices } from "./TerminalServices";

export function useTerminalSession(
  paneId: string,
  spaceId: string,
  workdir: string | null | undefined,
  areaRef: RefObject<HTMLDivElement | null>,
): TerminalSession | null {
  const report = useReportActivity();
  const services = useTerminalServices();
  const [session, setSession] = useState<TerminalSession | null>(null);

  // The latest values for the widget's creation, which can come a moment after the mount.
  const latest = useRef({ spaceId, workdir, report });
  latest.current = { spaceId, workdir, report };

  useEffect(() => {
    const area = areaRef.current;
    if (!area) return;
    let unmounted = false;
    let stopFitting: (() => void) | null = null;
    loadTerminalSessions().then(
      ({ createTerminalSession, fitSession, terminalSessions }) => {
        if (unmounted) return;
        const { spaceId, workdir, report } = latest.current;
        let current = terminalSessions.get(paneId);
        if (!current) {
          current = createTerminalSession({
            paneId,
            spaceId,
            workdir,
            theme: "bryforge",
            report,
            initialCommand: services.takePendingCommand(paneId) ?? services.getStartupAgent(spaceId, paneId),
            playCompletionChime: services.playCompletionChime,
            parent: area,
          });
          terminalSessions.set(paneId, current);
        }
        const shown = current;
        shown.activityBinding = { spaceId, report };
        shown.attachTo(area);
        shown.term.options.theme = terminalThemes.bryforge;
        setSession(shown);
        stopFitting = fitOnResize(area, () => fitSession(shown));
      },
      (error: unknown) => console.error("the terminal widget did not load:", error),
    );
    return () => {
      unmounted = true;
      stopFitting?.();
    };
    // The session is chosen by pane id alone; later changes of the rest only refresh the binding.
  }, [paneId]);

  useEffect(() => {
    if (session) session.activityBinding = { spaceId, report };
  }, [session, spaceId, report]);

  return session;
}
