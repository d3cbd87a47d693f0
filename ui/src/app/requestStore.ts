// Imported by main.tsx once the transport is chosen and before React and the views: the store's
// answer then comes while the page still runs the rest of its script, not after it.
import { requestStoreLoad } from "@/store/storeCache";
import { isScreenshotOverlay } from "./pageKind";

if (!isScreenshotOverlay(window.location.search)) requestStoreLoad();
