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
      /** This document's id: the push stream is handed only to the document that asked for it. */
      pushId: string;
    };
  }
}

export const HANDLER_NAME = "brambleyard";

export function webkitHandler(): MessageHandler | null {
  return window.webkit?.messageHandlers?.[HANDLER_NAME] ?? null;
}

export function createWebkitTransport(handler: MessageHandler): Transport {
  // Acknowledgements are answered at once and need no answer here.
  const endpoint = new Endpoint((id, bytes) => {
    handler.postMessage(JSON.stringify({ channelAck: id, bytes })).catch(() => {});
  });
  const pushId = crypto.randomUUID();
  window.__brambleyardIpc = {
    receive: (message) => endpoint.receive(message),
    receiveBytes: (id, bytes) => endpoint.receiveChannel(id, bytes, bytes.byteLength),
    pushId,
  };
  // Asks for the push stream; without it everything keeps coming as scripts.
  handler.postMessage(JSON.stringify({ pushStream: pushId })).catch(() => {});
  return {
    desktop: true,
    async invoke(command, args) {
      // Sent as JSON text: channels become their references and nothing needs cloning.
      const answer = await handler.postMessage(JSON.stringify({ command, args }));
      return unwrapReply(JSON.parse(String(answer)) as Reply);
    },
    listen: (event, handler) => endpoint.listen(event, handler),
    openChannel: (id, onMessage, options) => endpoint.openChannel(id, onMessage, options),
    closeChannel: (id) => endpoint.closeChannel(id),
    acknowledge: (id, bytes) => endpoint.acknowledge(id, bytes),
    holdChannels: (ms) => endpoint.holdChannels(ms),
  };
}
