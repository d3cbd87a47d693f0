// The application page: the provider stack around the main layout, outermost first.
import { useSyncExternalStore } from "react";
import {
  getStoreLoad,
  getStoreSave,
  retryStoreLoad,
  retryStoreSaves,
  subscribeStoreLoad,
  subscribeStoreSave,
} from "@/store/storeCache";
import { ConfirmProvider } from "./ConfirmProvider";
import { ErrorBoundary } from "./ErrorBoundary";
import { StoreLoadBanner, StoreSaveBanner } from "./StoreBanner";
import { AgentActivityProvider } from "@/panes/AgentActivityContext";
import { MainLayout } from "@/layout/MainLayout";
import { AiControlProvider } from "./providers/AiControlProvider";
import { NativeWindowBarProvider } from "./providers/NativeWindowBarProvider";
import { SoundNotificationsProvider } from "./providers/SoundNotificationsProvider";
import { UpdateProvider } from "./providers/UpdateProvider";

export function App() {
  const load = useSyncExternalStore(subscribeStoreLoad, getStoreLoad);
  const save = useSyncExternalStore(subscribeStoreSave, getStoreSave);
  return (
    <ErrorBoundary label="app">
      {load.state === "failed" && <StoreLoadBanner error={load.error} onRetry={retryStoreLoad} />}
      {load.state !== "failed" && save.state === "failed" && (
        <StoreSaveBanner error={save.error} keys={save.keys} onRetry={retryStoreSaves} />
      )}
      {/* A successful retry remounts everything, so every view reads the loaded values afresh. */}
      <NativeWindowBarProvider key={load.state === "failed" ? "degraded" : "live"}>
        <SoundNotificationsProvider>
          <UpdateProvider>
            <AgentActivityProvider>
              <ConfirmProvider>
                <AiControlProvider>
                  <MainLayout />
                </AiControlProvider>
              </ConfirmProvider>
            </AgentActivityProvider>
          </UpdateProvider>
        </SoundNotificationsProvider>
      </NativeWindowBarProvider>
    </ErrorBoundary>
  );
}
