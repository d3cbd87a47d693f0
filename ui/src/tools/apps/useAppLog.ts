// The read-only terminal widget of one app's log: the snapshot from the back end, then every
// chunk as it arrives, fitted to its box. Everything made here is undone on unmount.
import { useEffect, type RefObject } from "react";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { FitAddon } from "@xterm/addon-fit";
import { getAppLog, listenAppLog } from "@/ipc/apps";
import { fitOnResize } from "@/terminal/fitOnResize";
import { TERMINAL_FONT_FAMILY } from "@/terminal/terminalSession";
import { terminalThemes } from "@/terminal/themes";

export function useAppLog(appId: string, boxRef: RefObject<HTMLDivElement | null>): void {
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const term = new Terminal({
      theme: terminalThemes.bryforge,
      fontFamily: TERMINAL_FONT_FAMILY,
      fontSize: 12,
      lineHeight: 1.2,
      cursorBlink: false,
      disableStdin: true,
      scrollback: 10000,
      convertEol: true,
      allowTransparency: false,
    });
    const fitAddon = new FitAddon();
    term.loadAddon(fitAddon);
    term.open(box);

    const stopFitting = fitOnResize(box, () => fitAddon.fit());

    let disposed = false;
    getAppLog(appId).then(
      (text) => {
        if (disposed || typeof text !== "string" || !text) return;
        term.write(text, () => {
          if (!disposed) term.scrollToBottom();
        });
      },
      () => {},
    );
    const unlisten = listenAppLog(appId, (chunk) => {
      if (typeof chunk === "string") term.write(chunk);
    });

    return () => {
      disposed = true;
      unlisten();
      stopFitting();
      term.dispose();
    };
  }, [appId, boxRef]);
}
