// One app's captured output in a read-only terminal widget.
import { useRef } from "react";
import { terminalThemes } from "@/terminal/themes";
import { useAppLog } from "./useAppLog";

export function AppLogView({ appId }: { appId: string }) {
  const boxRef = useRef<HTMLDivElement>(null);
  useAppLog(appId, boxRef);
  // The padding sits outside the fitted box: the fit measures the widget's parent whole.
  return (
    <div className="h-full w-full p-2" style={{ background: terminalThemes.bryforge.background }}>
      <div ref={boxRef} role="log" aria-label="App log" className="h-full w-full overflow-hidden" />
    </div>
  );
}
