// A screenshot's picture, read from the back end as a data URL: for a thumbnail the URL itself,
// for the editor the decoded image. An answer for a path no longer shown is dropped.
import { useEffect, useRef, useState } from "react";
import { screenshotDataUrl } from "@/ipc/screenshot";

/** Read again when `reloadKey` changes (after an annotation was saved over the file). */
export function useScreenshotDataUrl(path: string, reloadKey: number): string | null {
  const [source, setSource] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    setSource(null);
    screenshotDataUrl(path)
      .then((url) => live && setSource(url))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, [path, reloadKey]);

  return source;
}

/** `onFailed` runs when the file cannot be read or decoded. */
export function useScreenshotImage(path: string, onFailed: () => void): HTMLImageElement | null {
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  // Read when it is needed: a new callback must not read the file again, which would clear the canvas.
  const failed = useRef(onFailed);
  failed.current = onFailed;

  useEffect(() => {
    let live = true;
    setImage(null);
    screenshotDataUrl(path)
      .then((url) => {
        if (!live) return;
        const decoded = new Image();
        decoded.onload = () => live && setImage(decoded);
        decoded.onerror = () => live && failed.current();
        decoded.src = url;
      })
      .catch(() => live && failed.current());
    return () => {
      live = false;
    };
  }, [path]);

  return image;
}
