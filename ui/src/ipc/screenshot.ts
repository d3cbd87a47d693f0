// Commands of the screen capture.
import { invoke } from "./index";

/** Opens the region picker over the screen. */
export function prepareRegionScreenshot(): Promise<void> {
  return invoke<void>("prepare_region_screenshot");
}
