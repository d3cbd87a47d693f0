// Page start: the screenshot overlay alone, or the application once the store has loaded.
import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { initStore } from "@/store/storeCache";
import { App } from "./App";
import { ErrorBoundary } from "./ErrorBoundary";
import { RegionSelectionOverlay } from "./RegionSelectionOverlay";

export async function startPage(container: HTMLElement, search: string): Promise<Root> {
  if (new URLSearchParams(search).get("overlay") === "screenshot") {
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
  // Nothing renders before the load settles, so no view reads a half-filled cache.
  await initStore();
  const root = createRoot(container);
  root.render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
  return root;
}
