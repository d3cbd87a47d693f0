// Page start: the screenshot overlay alone, or the application once the store has loaded.
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { prepareClassNames } from "@/kit/classNames";
import { initStore } from "@/store/storeCache";
import { App } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";
import { isScreenshotOverlay } from "./pageKind";
import { RegionSelectionOverlay } from "./RegionSelectionOverlay";

export async function startPage(container: HTMLElement, search: string): Promise<Root> {
  if (isScreenshotOverlay(search)) {
    const root = createRoot(container);
    root.render(
      <StrictMode>
        <ErrorBoundary label="screenshot overlay">
          <RegionSelectionOverlay />
        </ErrorBoundary>
      </StrictMode>,
    );
    return root;
  }
  // Nothing renders before the load settles, so no view reads a half-filled cache. The class
  // merger builds its tables meanwhile rather than in the first render.
  const loading = initStore();
  prepareClassNames();
  await loading;
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  return root;
}
