// Test support: a fake back end whose store and Kanban boards live in maps.
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";

export interface FakeStore {
  backend: FakeBackend;
  files: Map<string, string>;
  boards: Set<string>;
  /** Arguments of every call of `command`, in order. */
  argsOf(command: string): Record<string, unknown>[];
}

export function installFakeStore(initial: Record<string, string> = {}): FakeStore {
  const backend = installFakeBackend();
  const files = new Map(Object.entries(initial));
  const boards = new Set<string>();
  backend.handle("load_all_store", () => [...files]);
  backend.handle("save_store", ({ key, value }) => {
    files.set(key as string, value as string);
    return null;
  });
  backend.handle("delete_store", ({ key }) => {
    files.delete(key as string);
    return null;
  });
  backend.handle("initialize_kanban_board", ({ spaceId }) => {
    boards.add(spaceId as string);
    return null;
  });
  backend.handle("delete_kanban_board", ({ spaceId }) => {
    boards.delete(spaceId as string);
    return null;
  });
  return {
    backend,
    files,
    boards,
    argsOf: (command) => backend.calls.filter((call) => call.command === command).map((call) => call.args),
  };
}
