// The test bridge's transport: one WebSocket back to the server that served the page, whose
// first path segment is the per-start token.
import { Endpoint, unwrapReply, type PushedMessage, type Reply } from "./endpoint";
import { BACKEND_UNAVAILABLE, type Transport } from "./transport";

/** The bridge's WebSocket URL when this page was served by it, else null. */
export function bridgeSocketUrl(location: { protocol: string; host: string; hostname: string; pathname: string }): string | null {
  if (location.protocol !== "http:") return null;
  if (location.hostname !== "127.0.0.1" && location.hostname !== "localhost") return null;
  const match = /^\/([0-9a-f]{64})\//.exec(location.pathname);
  if (!match) return null;
  return `ws://${location.host}/${match[1]}/ipc`;
}

type SocketLike = Pick<WebSocket, "send" | "readyState" | "addEventListener" | "binaryType">;

/** What the page asks of the worker that owns the socket (see bridge-worker.ts). */
export type ToBridgeWorker = { connect: string } | { send: string };
/** What that worker tells the page, in the socket's order. */
export type FromBridgeWorker = { open: true } | { closed: true } | { message: string | ArrayBuffer };

/** The bridge's socket, read in a worker: receiving on the page's thread would compete with the
 * terminal widget for it, and the browser reads the socket only when that thread is free. */
class WorkerSocket extends EventTarget {
  readyState: number = WebSocket.CONNECTING;
  binaryType: BinaryType = "arraybuffer";

  constructor(private readonly worker: Worker, url: string) {
    super();
    worker.onmessage = (event: MessageEvent<FromBridgeWorker>) => {
      const news = event.data;
      if ("message" in news) {
        this.dispatchEvent(new MessageEvent("message", { data: news.message }));
      } else if ("open" in news) {
        this.readyState = WebSocket.OPEN;
        this.dispatchEvent(new Event("open"));
      } else {
        this.closed();
      }
    };
    // A worker that cannot start is a socket that closed.
    worker.onerror = () => this.closed();
    this.post({ connect: url });
  }

  send(text: string): void {
    this.post({ send: text });
  }

  private post(request: ToBridgeWorker): void {
    this.worker.postMessage(request);
  }

  private closed(): void {
    if (this.readyState === WebSocket.CLOSED) return;
    this.readyState = WebSocket.CLOSED;
    this.worker.terminate();
    this.dispatchEvent(new Event("close"));
  }
}

/** The socket to the bridge at `url`: read in a worker where the browser has workers. */
export function openBridgeSocket(url: string): SocketLike {
  if (typeof Worker === "undefined") return new WebSocket(url);
  const worker = new Worker(new URL("./bridge-worker.ts", import.meta.url), { type: "module" });
  return new WorkerSocket(worker, url) as unknown as SocketLike;
}

/** `childWebviews`: the page uses the bridge's headless stand-ins for child web views. */
export function createBridgeTransport(socket: SocketLike, { childWebviews = false } = {}): Transport {
  const pending = new Map<number, { resolve(value: unknown): void; reject(error: unknown): void }>();
  const unsent: string[] = [];
  let nextId = 1;
  let closed = false;

  const send = (text: string) => {
    if (socket.readyState === 1) socket.send(text);
    else if (!closed) unsent.push(text);
  };
  const endpoint = new Endpoint((id, bytes) => send(JSON.stringify({ channelAck: id, bytes })));
  // Channel bytes come as binary messages: the channel id (4 bytes, little-endian), then the bytes.
  socket.binaryType = "arraybuffer";

  socket.addEventListener("open", () => {
    for (const text of unsent.splice(0)) socket.send(text);
  });
  socket.addEventListener("message", (event) => {
    const data = (event as MessageEvent).data as unknown;
    if (typeof data !== "string") {
      const buffer = data as ArrayBuffer;
      if (buffer.byteLength < 4) return;
      const id = new DataView(buffer).getUint32(0, true);
      endpoint.receiveChannel(id, new Uint8Array(buffer, 4), buffer.byteLength - 4);
      return;
    }
    const message = JSON.parse(data) as (PushedMessage | (Reply & { type: "reply" })) & { id: number };
    if (message.type === "reply") {
      const call = pending.get(message.id);
      pending.delete(message.id);
      if (!call) return;
      try {
        call.resolve(unwrapReply(message as Reply));
      } catch (error) {
        call.reject(error);
      }
    } else {
      endpoint.receive(message as PushedMessage);
    }
  });
  socket.addEventListener("close", () => {
    closed = true;
    for (const call of pending.values()) call.reject(BACKEND_UNAVAILABLE);
    pending.clear();
  });

  return {
    desktop: false,
    childWebviews,
    invoke(command, args) {
      if (closed) return Promise.reject(BACKEND_UNAVAILABLE);
      const id = nextId++;
      const text = JSON.stringify({ id, command, args });
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        send(text);
      });
    },
    listen: (event, handler) => endpoint.listen(event, handler),
    openChannel: (id, onMessage, options) => endpoint.openChannel(id, onMessage, options),
    closeChannel: (id) => endpoint.closeChannel(id),
    acknowledge: (id, bytes) => endpoint.acknowledge(id, bytes),
    holdChannels: (ms) => endpoint.holdChannels(ms),
  };
}
