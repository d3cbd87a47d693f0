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

type ChannelHandler = (message: ChannelMessage) => void;

interface OpenChannel {
  onMessage: ChannelHandler;
  /** The channel's owner acknowledges bytes itself, once it has really taken them. */
  manualAcknowledge: boolean;
}

/** Sends the back end an acknowledgement of `bytes` bytes of channel `id` (its flow control). */
export type SendAcknowledgement = (id: number, bytes: number) => void;

export class Endpoint {
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private channels = new Map<number, OpenChannel>();
  // Channel messages held back by `holdChannels`, in arrival order.
  private held: { id: number; message: ChannelMessage; bytes: number }[] | null = null;
  private release: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly sendAcknowledgement: SendAcknowledgement = () => {}) {}

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
    };
  }

  openChannel(id: number, onMessage: ChannelHandler, options: { manualAcknowledge?: boolean } = {}): void {
    this.channels.set(id, { onMessage, manualAcknowledge: options.manualAcknowledge ?? false });
  }

  closeChannel(id: number): void {
    this.channels.delete(id);
  }

  acknowledge(id: number, bytes: number): void {
    if (bytes > 0) this.sendAcknowledgement(id, bytes);
  }

  /** Test hook: channel messages wait on the page for `ms` (unread, so unacknowledged), then
   * arrive in order. A call while they wait moves their release to `ms` from now, so a test can
   * hold them for as long as it checks and then release them with 0. */
  holdChannels(ms: number): void {
    this.held ??= [];
    clearTimeout(this.release);
    this.release = setTimeout(() => {
      const held = this.held ?? [];
      this.held = null;
      for (const { id, message, bytes } of held) this.deliver(id, message, bytes);
    }, ms);
  }

  receive(message: PushedMessage): void {
    if (message.type === "event" && message.event !== undefined) {
      for (const handler of [...(this.listeners.get(message.event) ?? [])]) handler(message.payload);
    } else if (message.type === "channel" && message.id !== undefined) {
      if (message.bytes !== undefined) {
        const bytes = base64ToBytes(message.bytes);
        this.receiveChannel(message.id, bytes, bytes.byteLength);
      } else {
        this.receiveChannel(message.id, message.json, 0);
      }
    }
  }

  /** One channel message; `bytes` is what counts against the channel's flow control. */
  receiveChannel(id: number, message: ChannelMessage, bytes: number): void {
    if (this.held) this.held.push({ id, message, bytes });
    else this.deliver(id, message, bytes);
  }

  private deliver(id: number, message: ChannelMessage, bytes: number): void {
    const channel = this.channels.get(id);
    if (!channel) return;
    try {
      channel.onMessage(message);
    } finally {
      if (!channel.manualAcknowledge) this.acknowledge(id, bytes);
    }
  }
}
