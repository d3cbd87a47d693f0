// The seam between the page and whichever back end serves it: the desktop shell's message
// handler, or the test bridge's WebSocket. Nothing outside ipc/ touches a transport.

export type ChannelMessage = Uint8Array | unknown;

/** What a call answers when no back end serves the page, or the connection to it is gone. */
export const BACKEND_UNAVAILABLE = "The BrambleYard back end is not available";

export interface Transport {
  /** Sends one command; resolves with its value, rejects with the back end's error text. */
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a broadcast event; the returned function unsubscribes. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** Routes messages of one per-call channel to `onMessage` until `close` is called. Bytes are
   * acknowledged once `onMessage` returns, or with `acknowledge` by a channel that says so. */
  openChannel(id: number, onMessage: (message: ChannelMessage) => void, options?: { manualAcknowledge?: boolean }): void;
  closeChannel(id: number): void;
  /** Tells the back end that the page has taken `bytes` bytes of the channel's messages. */
  acknowledge(id: number, bytes: number): void;
  /** Test hook: channel messages wait on the page for `ms`, unread, then arrive in order. */
  holdChannels(ms: number): void;
  /** Takes back the bytes of a channel message that nothing reads any more, for reuse. */
  recycle?(bytes: Uint8Array): void;
  /** True inside the desktop window (not in a browser through the test bridge). */
  readonly desktop: boolean;
  /** Child web views can float over the page; when absent, only inside the desktop window. */
  readonly childWebviews?: boolean;
}

let current: Transport | null = null;

export function setTransport(transport: Transport | null): void {
  current = transport;
}

export function getTransport(): Transport | null {
  return current;
}
