// The only code that talks to the back end: commands, events and per-call channels.
import { BACKEND_UNAVAILABLE, getTransport, type ChannelMessage } from "./transport";

/** The page runs inside the desktop window shell (not a plain browser). */
export function isDesktopShell(): boolean {
  return getTransport()?.desktop ?? false;
}

/** The shell can float child web views over the page: the desktop window, or the test bridge's
 * headless stand-ins when the page asked for them. */
export function hasChildWebviews(): boolean {
  const transport = getTransport();
  return transport?.childWebviews ?? transport?.desktop ?? false;
}

/** True when any back end serves the page (the desktop shell or the test bridge). */
export function hasBackend(): boolean {
  return getTransport() !== null;
}

export class BackendUnavailableError extends Error {
  constructor() {
    super(BACKEND_UNAVAILABLE);
  }
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const transport = getTransport();
  if (!transport) throw new BackendUnavailableError();
  return (await transport.invoke(command, args)) as T;
}

/**
 * Subscribes to a broadcast event; the returned function unsubscribes, and no payload reaches the
 * handler after it was called.
 */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): () => void {
  const transport = getTransport();
  if (!transport) return () => {};
  // A stop made by another handler of the same event still holds for that event.
  let live = true;
  const unlisten = transport.listen(event, (payload) => {
    if (live) handler(payload as T);
  });
  listening.set(event, (listening.get(event) ?? 0) + 1);
  return () => {
    if (live) listening.set(event, (listening.get(event) ?? 1) - 1);
    live = false;
    unlisten();
  };
}

const listening = new Map<string, number>();

/** How many handlers listen for `event` now: an event emitted while none does reaches no one. */
export function listenerCount(event: string): number {
  return listening.get(event) ?? 0;
}

let nextChannelId = 1;

export interface ChannelOptions {
  /** The owner calls `acknowledge` once it has really taken a message's bytes (a terminal
   * widget that parses later); otherwise they count as taken when `onmessage` returns. */
  manualAcknowledge?: boolean;
}

/** A per-call channel: pass it as an argument; the back end's messages arrive in order. Raw
 * bytes are flow-controlled: the back end holds back while too many are unacknowledged. */
export class Channel<T = ChannelMessage> {
  readonly id = nextChannelId++;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void, options: ChannelOptions = {}) {
    if (onmessage) this.onmessage = onmessage;
    getTransport()?.openChannel(this.id, (message) => this.onmessage(message as T), options);
  }

  acknowledge(bytes: number): void {
    getTransport()?.acknowledge(this.id, bytes);
  }

  /** Hands back a message's bytes once nothing holds them (or any view of their buffer). */
  recycle(bytes: Uint8Array): void {
    getTransport()?.recycle?.(bytes);
  }

  close(): void {
    getTransport()?.closeChannel(this.id);
  }

  toJSON(): { __brambleyardChannel: number } {
    return { __brambleyardChannel: this.id };
  }
}

/** Test hook: channel messages wait on the page for `ms`, unread and unacknowledged. */
export function holdChannels(ms: number): void {
  getTransport()?.holdChannels(ms);
}
