// The desktop shell's transport: calls go to its script-message handler, which answers each
// with the JSON text of a reply; pushed messages arrive through window.__brambleyardIpc.
import { Endpoint, unwrapReply, type PushedMessage, type Reply } from "./endpoint";
import type { Transport } from "./transport";

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __brambleyardIpc?: {
      receive(message: PushedMessage): void;
      /** Channel bytes as they are, from the page's push stream. */
      receiveBytes(id: number, bytes: Uint8Array): void;
      /** An array of `length` bytes for the push stream to fill and hand to receiveBytes. */
      bytesFor(length: number): Uint8Array;
      /** This document's id: the push stream is handed only to the document that asked for it. */
      pushId: string;
    };
    /** Answers to calls without arguments that the document made before this script ran. */
    __brambleyardEarly?: Record<string, Promise<unknown> | undefined>;
  }
}

export const HANDLER_NAME = "brambleyard";

export function webkitHandler(): MessageHandler | null {
  return window.webkit?.messageHandlers?.[HANDLER_NAME] ?? null;
}

// Large channel messages (the back end sends at most 256 KiB) are filled into buffers taken back
// from their readers: a fresh large array per message costs the engine more than its parse.
export const POOLED_BYTES = 256 * 1024;
const POOLED_FROM = 64 * 1024;
const POOL_LIMIT = 24;

export function createBytePool(): { take(length: number): Uint8Array; give(bytes: Uint8Array): void } {
  const free: ArrayBuffer[] = [];
  return {
    take(length) {
      if (length < POOLED_FROM || length > POOLED_BYTES) return new Uint8Array(length);
      return new Uint8Array(free.pop() ?? new ArrayBuffer(POOLED_BYTES), 0, length);
    },
    give(bytes) {
      const buffer = bytes.buffer;
      if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== POOLED_BYTES) return;
      if (free.length < POOL_LIMIT && !free.includes(buffer)) free.push(buffer);
    },
  };
}

// The answer to a call the document made early (index.html), taken by the first such call.
function takeEarlyAnswer(command: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  const early = window.__brambleyardEarly;
  const answer = early?.[command];
  if (!answer || Object.keys(args).length > 0) return undefined;
  delete early[command];
  return answer;
}

export function createWebkitTransport(handler: MessageHandler): Transport {
  // Acknowledgements are answered at once and need no answer here.
  const endpoint = new Endpoint((id, bytes) => {
    handler.postMessage(JSON.stringify({ channelAck: id, bytes })).catch(() => {});
  });
  const pushId = crypto.randomUUID();
  const pool = createBytePool();
  window.__brambleyardIpc = {
    receive: (message) => endpoint.receive(message),
    receiveBytes: (id, bytes) => endpoint.receiveChannel(id, bytes, bytes.byteLength),
    bytesFor: (length) => pool.take(length),
    pushId,
  };
  // Asks for the push stream; without it everything keeps coming as scripts.
  handler.postMessage(JSON.stringify({ pushStream: pushId })).catch(() => {});
  return {
    desktop: true,
    async invoke(command, args) {
      // Sent as JSON text: channels become their references and nothing needs cloning.
      const answer = await (takeEarlyAnswer(command, args) ?? handler.postMessage(JSON.stringify({ command, args })));
      return unwrapReply(JSON.parse(String(answer)) as Reply);
    },
    listen: (event, handler) => endpoint.listen(event, handler),
    openChannel: (id, onMessage, options) => endpoint.openChannel(id, onMessage, options),
    closeChannel: (id) => endpoint.closeChannel(id),
    acknowledge: (id, bytes) => endpoint.acknowledge(id, bytes),
    holdChannels: (ms) => endpoint.holdChannels(ms),
    recycle: (bytes) => pool.give(bytes),
  };
}
