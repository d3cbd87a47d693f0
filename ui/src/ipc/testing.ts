// A fake back end for page tests: answer commands with functions, emit events by hand.
import { setTransport, type Transport, type ChannelMessage } from "./transport";
import type { SttConfig } from "./stt";

/** The speech settings of a fresh install, as the back end answers them. */
export const DEFAULT_STT_CONFIG: SttConfig = {
  model_path: "",
  device_name: null,
  mode: "toggle",
  shortcut_key: "CommandOrControl+Shift+Space",
  language: "auto",
  engine_type: "whisper",
};

export type FakeHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

export interface FakeBackend {
  calls: { command: string; args: Record<string, unknown> }[];
  /** Every acknowledgement of channel bytes the page sent, in order. */
  acknowledged: { id: number; bytes: number }[];
  /** Every message's bytes the page handed back for reuse, in order. */
  recycled: Uint8Array[];
  handle(command: string, handler: FakeHandler): void;
  emit(event: string, payload: unknown): void;
  sendToChannel(id: number, message: ChannelMessage): void;
  /** Ids of the channels the page passed in the arguments of `command` calls. */
  channelIds(command: string): number[];
  uninstall(): void;
}

export function installFakeBackend(options: { desktop?: boolean } = {}): FakeBackend {
  // Every workspace view reads the speech settings and registers their shortcut on mount; tests of
  // voice input replace these.
  const handlers = new Map<string, FakeHandler>([
    ["stt_get_config", () => ({ ...DEFAULT_STT_CONFIG })],
    ["shell:global_shortcut.register", () => null],
    ["shell:global_shortcut.unregister", () => null],
  ]);
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const channels = new Map<number, (message: ChannelMessage) => void>();
  const calls: FakeBackend["calls"] = [];
  const acknowledged: FakeBackend["acknowledged"] = [];
  const recycled: Uint8Array[] = [];

  const transport: Transport = {
    desktop: options.desktop ?? true,
    async invoke(command, args) {
      // Channels travel as their JSON reference, as they do over the real transports.
      const plain = JSON.parse(JSON.stringify(args)) as Record<string, unknown>;
      calls.push({ command, args: plain });
      const handler = handlers.get(command);
      if (!handler) throw `command ${command} not found`;
      return handler(plain);
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => {
        listeners.get(event)?.delete(handler);
      };
    },
    openChannel(id, onMessage) {
      channels.set(id, onMessage);
    },
    closeChannel(id) {
      channels.delete(id);
    },
    acknowledge(id, bytes) {
      acknowledged.push({ id, bytes });
    },
    holdChannels() {},
    recycle(bytes) {
      recycled.push(bytes);
    },
  };
  setTransport(transport);

  return {
    calls,
    acknowledged,
    recycled,
    handle: (command, handler) => handlers.set(command, handler),
    emit: (event, payload) => listeners.get(event)?.forEach((listener) => listener(payload)),
    sendToChannel: (id, message) => channels.get(id)?.(message),
    channelIds: (command) =>
      calls
        .filter((call) => call.command === command)
        .flatMap((call) =>
          Object.values(call.args).flatMap((value) =>
            value && typeof value === "object" && "__brambleyardChannel" in value
              ? [(value as { __brambleyardChannel: number }).__brambleyardChannel]
              : [],
          ),
        ),
    uninstall: () => setTransport(null),
  };
}

/** A promise settled by hand, for answers that arrive when a test says so. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
