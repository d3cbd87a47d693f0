// The newest screenshots of the library, read whenever the panel opens and on demand. Reads may
// overlap (opening, a capture, an annotation); only the last one started is shown.
import { useCallback, useEffect, useRef, useState } from "react";
import { listScreenshots, type ScreenshotInfo } from "@/ipc/screenshot";

export function useScreenshotList(open: boolean) {
  const [list, setList] = useState<ScreenshotInfo[]>([]);
  const latest = useRef(0);

  const reload = useCallback(() => {
    const call = ++latest.current;
    listScreenshots()
      .then((next) => call === latest.current && setList(next))
      .catch(() => {});
  }, []);

  useEffect(() => {
    if (open) reload();
  }, [open, reload]);

  const forget = useCallback((path: string) => setList((items) => items.filter((item) => item.path !== path)), []);

  return { list, reload, forget };
}
