// Full-screen state of the window, with F11 as its shortcut while the hook is mounted.
import { useCallback, useEffect, useState } from "react";
import { listenWindow } from "@/kit/events";
import { isWindowFullscreen, setWindowFullscreen } from "@/ipc/window";

export function useFullscreen(): { isFullscreen: boolean; toggleFullscreen: () => void } {
  const [isFullscreen, setIsFullscreen] = useState(false);

  useEffect(() => {
    let live = true;
    isWindowFullscreen().then(
      (value) => {
        if (live) setIsFullscreen(value);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);

  const toggleFullscreen = useCallback(() => {
    // The window's own state, not ours: the user may have left full screen another way.
    void (async () => {
      try {
        const next = !(await isWindowFullscreen());
        await setWindowFullscreen(next);
        setIsFullscreen(next);
      } catch {
        // The window stays as it is.
      }
    })();
  }, []);

  useEffect(
    () =>
      listenWindow(
        "keydown",
        (event) => {
          if (event.key !== "F11") return;
          event.preventDefault();
          event.stopPropagation();
          toggleFullscreen();
        },
        { capture: true },
      ),
    [toggleFullscreen],
  );

  return { isFullscreen, toggleFullscreen };
}
