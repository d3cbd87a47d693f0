// A space icon from an image file: shrunk to at most 128 px on its longer side, stored as a PNG data URL.

export const ICON_MAX_PX = 128;

/** The icon's size for an image: only ever shrunk, the aspect kept, never below one pixel. */
export function iconSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(ICON_MAX_PX / width, ICON_MAX_PX / height, 1);
  // A very thin image would round to a zero-pixel canvas, whose export is no PNG at all.
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error("The file could not be read"));
    reader.readAsDataURL(file);
  });
}

function decodeImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("The file is not an image this view can decode"));
    image.src = url;
  });
}

export async function importIcon(file: Blob): Promise<string> {
  const image = await decodeImage(await readAsDataUrl(file));
  if (!(image.naturalWidth > 0 && image.naturalHeight > 0)) throw new Error("The image has no size");
  const size = iconSize(image.naturalWidth, image.naturalHeight);
  const canvas = document.createElement("canvas");
  canvas.width = size.width;
  canvas.height = size.height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error("No canvas to draw the icon on");
  context.drawImage(image, 0, 0, size.width, size.height);
  return canvas.toDataURL("image/png", 0.9);
}
