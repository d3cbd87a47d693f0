// Test support: a fake back end whose app-data files live in a map.
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";

export function installFakeAppData(): { backend: FakeBackend; appData: Map<string, string> } {
  const backend = installFakeBackend();
  const appData = new Map<string, string>();
  backend.handle("load_app_data", ({ key }) => appData.get(key as string) ?? null);
  backend.handle("save_app_data", ({ key, value }) => {
    appData.set(key as string, value as string);
    return null;
  });
  return { backend, appData };
}
