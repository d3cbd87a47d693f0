// What both real transports share: the page's event listeners and open channels, fed by the
// messages the back end pushes ({type: "event"} and {type: "channel"}).
import type { ChannelMessage } from "./transport";

export interface PushedMessage {
  type: "event" | "channel";
  event?: string;
  payload?: unknown;
  id?: number;
  bytes?: string;
  json?: unknown;
}

export interface Reply {
  ok: boolean;
  value?: unknown;
  error?: string;
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** The value of a reply, or its error text thrown as it is (views show it unchanged). */
export function unwrapReply(reply: Reply): unknown {
  if (reply.ok) return reply.value ?? null;
  throw reply.error ?? "the back end sent no answer";
}

export class Endpoint {
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private channels = new Map<number, (message: ChannelMessage) => void>();

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  openChannel(id: number, onMessage: (message: ChannelMessage) => void): void {
    this.channels.set(id, onMessage);
  }

  closeChannel(id: number): void {
    this.channels.delete(id);
  }

  receive(message: PushedMessage): void {
    if (message.type === "event" && message.event !== undefined) {
      for (const handler of [...(this.listeners.get(message.event) ?? [])]) handler(message.payload);
    } else if (message.type === "channel" && message.id !== undefined) {
      const onMessage = this.channels.get(message.id);
      if (!onMessage) return;
      onMessage(message.bytes !== undefined ? base64ToBytes(message.bytes) : message.json);
    }
  }
}
