import { describe, expect, it, vi } from "vitest";
import { bridgeSocketUrl, createBridgeTransport, openBridgeSocket, type FromBridgeWorker, type ToBridgeWorker } from "./bridge";
import { base64ToBytes, Endpoint } from "./endpoint";
import { listen } from "./index";
import { installFakeBackend } from "./testing";
import { createWebkitTransport, POOLED_BYTES } from "./webkit";

const TOKEN = "ab".repeat(32);

describe("bridgeSocketUrl", () => {
  const cases = [
    { name: "bridge page", href: `http://127.0.0.1:4321/${TOKEN}/index.html`, url: `ws://127.0.0.1:4321/${TOKEN}/ipc` },
    { name: "localhost", href: `http://localhost:4321/${TOKEN}/index.html`, url: `ws://localhost:4321/${TOKEN}/ipc` },
    { name: "development server", href: "http://localhost:1420/index.html", url: null },
    { name: "short token", href: "http://127.0.0.1:4321/abcd/index.html", url: null },
    { name: "remote host", href: `http://example.com/${TOKEN}/index.html`, url: null },
    { name: "https", href: `https://127.0.0.1:4321/${TOKEN}/index.html`, url: null },
    { name: "our scheme", href: "bramble-ui://app/index.html", url: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const u = new URL(c.href);
      expect(bridgeSocketUrl({ protocol: u.protocol, host: u.host, hostname: u.hostname, pathname: u.pathname })).toBe(c.url);
    });
  }
});

describe("Endpoint", () => {
  it("routes events to listeners and channel bytes to their channel, in order", () => {
    const endpoint = new Endpoint();
    const events: unknown[] = [];
    const unlisten = endpoint.listen("memory-updated", (p) => events.push(p));
    const got: unknown[] = [];
    endpoint.openChannel(3, (m) => got.push(m));
    endpoint.receive({ type: "event", event: "memory-updated", payload: { a: 1 } });
    endpoint.receive({ type: "event", event: "other", payload: 2 });
    endpoint.receive({ type: "channel", id: 3, bytes: "AP8Aew==" });
    endpoint.receive({ type: "channel", id: 3, json: { done: true } });
    endpoint.receive({ type: "channel", id: 4, bytes: "AA==" });
    unlisten();
    endpoint.receive({ type: "event", event: "memory-updated", payload: { a: 2 } });
    endpoint.closeChannel(3);
    endpoint.receive({ type: "channel", id: 3, bytes: "AA==" });
    expect(events).toEqual([{ a: 1 }]);
    expect(got).toEqual([new Uint8Array([0, 255, 0, 123]), { done: true }]);
  });

  it("decodes every byte value", () => {
    const all = Array.from({ length: 256 }, (_, i) => i);
    const text = btoa(String.fromCharCode(...all));
    expect(Array.from(base64ToBytes(text))).toEqual(all);
  });
});

describe("listen", () => {
  it("stops at once: nothing reaches a handler after its stop, even within the same event", () => {
    const backend = installFakeBackend();
    try {
      const heard: string[] = [];
      const stopFirst = listen("memory-updated", () => heard.push("first"));
      stopFirst();
      let stopThird = () => {};
      listen("memory-updated", () => {
        heard.push("second");
        stopThird();
      });
      stopThird = listen("memory-updated", () => heard.push("third"));
      backend.emit("memory-updated", null);
      backend.emit("memory-updated", null);
      expect(heard).toEqual(["second", "second"]);
    } finally {
      backend.uninstall();
    }
  });

  it("without a back end answers a stop that does nothing", () => {
    expect(() => listen("memory-updated", () => {})()).not.toThrow();
  });
});

describe("webkit transport", () => {
  it("sends JSON text with channel references and unwraps replies", async () => {
    const posted: unknown[] = [];
    const replies = [
      JSON.stringify({ ok: true, value: null }),
      JSON.stringify({ ok: true, value: [1, "x"] }),
      JSON.stringify({ ok: false, error: "PTY not found" }),
    ];
    const transport = createWebkitTransport({
      postMessage: vi.fn(async (message: unknown) => {
        posted.push(message);
        return replies.shift();
      }),
    });
    const channel = { toJSON: () => ({ __brambleyardChannel: 9 }) };
    await expect(transport.invoke("create_pty", { onData: channel, rows: 24 })).resolves.toEqual([1, "x"]);
    await expect(transport.invoke("write_pty", {})).rejects.toBe("PTY not found");
    // The push stream is asked for first, with the id of this document.
    expect(posted[0]).toBe(JSON.stringify({ pushStream: window.__brambleyardIpc!.pushId }));
    expect(posted[1]).toBe(JSON.stringify({ command: "create_pty", args: { onData: { __brambleyardChannel: 9 }, rows: 24 } }));
    const events: unknown[] = [];
    transport.listen("ai-control-state-changed", (p) => events.push(p));
    window.__brambleyardIpc!.receive({ type: "event", event: "ai-control-state-changed", payload: { kind: "apps" } });
    expect(events).toEqual([{ kind: "apps" }]);
  });

  it("takes the answer of a call the document made early once, and asks for later ones", async () => {
    const posted: string[] = [];
    window.__brambleyardEarly = {
      load_all_store: Promise.resolve(JSON.stringify({ ok: true, value: [["early", "1"]] })),
      stt_get_config: Promise.reject(new Error("handler gone")),
    };
    const transport = createWebkitTransport({
      postMessage: vi.fn(async (message: unknown) => {
        posted.push(String(message));
        return JSON.stringify({ ok: true, value: "asked" });
      }),
    });
    // A call with arguments is not the early one.
    await expect(transport.invoke("stt_get_config", { x: 1 })).resolves.toBe("asked");
    await expect(transport.invoke("load_all_store", {})).resolves.toEqual([["early", "1"]]);
    await expect(transport.invoke("stt_get_config", {})).rejects.toThrow("handler gone");
    await expect(transport.invoke("load_all_store", {})).resolves.toBe("asked");
    expect(posted.slice(1)).toEqual([
      JSON.stringify({ command: "stt_get_config", args: { x: 1 } }),
      JSON.stringify({ command: "load_all_store", args: {} }),
    ]);
    delete window.__brambleyardEarly;
  });

  it("takes raw channel bytes and messages in the order they come, and acknowledges the bytes", () => {
    const posted: string[] = [];
    const transport = createWebkitTransport({
      postMessage: vi.fn(async (message: unknown) => {
        posted.push(String(message));
        return JSON.stringify({ ok: true, value: null });
      }),
    });
    const ipc = window.__brambleyardIpc!;
    const got: unknown[] = [];
    transport.openChannel(4, (message) => got.push(message instanceof Uint8Array ? [...message] : message));
    ipc.receiveBytes(4, new Uint8Array([1, 2, 3]));
    ipc.receive({ type: "channel", id: 4, bytes: btoa("\x04") });
    ipc.receive({ type: "channel", id: 4, json: { exit: 0 } });
    ipc.receiveBytes(5, new Uint8Array([9]));
    expect(got).toEqual([[1, 2, 3], [4], { exit: 0 }]);
    expect(posted.slice(1)).toEqual([JSON.stringify({ channelAck: 4, bytes: 3 }), JSON.stringify({ channelAck: 4, bytes: 1 })]);
    // Every document asks with an id of its own.
    const first = ipc.pushId;
    createWebkitTransport({ postMessage: vi.fn(async () => "{}") });
    expect(window.__brambleyardIpc!.pushId).not.toBe(first);
  });

  it("fills large messages into buffers their readers handed back, and small ones into their own", () => {
    const transport = createWebkitTransport({ postMessage: vi.fn(async () => "{}") });
    const ipc = window.__brambleyardIpc!;
    const large = ipc.bytesFor(200_000);
    expect(large.byteLength).toBe(200_000);
    expect(large.buffer.byteLength).toBe(POOLED_BYTES);
    // Not handed back yet: the next one gets a buffer of its own.
    const other = ipc.bytesFor(POOLED_BYTES);
    expect(other.buffer).not.toBe(large.buffer);
    transport.recycle!(large);
    transport.recycle!(large);
    const reused = ipc.bytesFor(100_000);
    expect(reused.buffer).toBe(large.buffer);
    expect(reused.byteLength).toBe(100_000);
    // Handed back twice, taken once: it is not given out again while in use.
    expect(ipc.bytesFor(100_000).buffer).not.toBe(large.buffer);
    // Small and oversized messages are exact arrays of their own, never pooled.
    for (const length of [10, POOLED_BYTES + 1]) {
      const bytes = ipc.bytesFor(length);
      expect(bytes.buffer.byteLength).toBe(length);
      transport.recycle!(bytes);
      expect(ipc.bytesFor(length).buffer).not.toBe(bytes.buffer);
    }
  });
});

class FakeSocket {
  readyState = 0;
  sent: string[] = [];
  private handlers = new Map<string, ((event: unknown) => void)[]>();
  send(text: string) {
    this.sent.push(text);
  }
  addEventListener(type: string, handler: (event: unknown) => void) {
    this.handlers.set(type, [...(this.handlers.get(type) ?? []), handler]);
  }
  fire(type: string, event: unknown = {}) {
    if (type === "open") this.readyState = 1;
    for (const handler of this.handlers.get(type) ?? []) handler(event);
  }
  deliver(message: unknown) {
    this.fire("message", { data: JSON.stringify(message) });
  }
}

describe("bridge transport", () => {
  it("queues calls until the socket opens and matches replies by id", async () => {
    const socket = new FakeSocket();
    const transport = createBridgeTransport(socket as unknown as WebSocket);
    const first = transport.invoke("load_all_store", {});
    const second = transport.invoke("save_store", { key: "k", value: "1" });
    expect(socket.sent).toEqual([]);
    socket.fire("open");
    expect(socket.sent.map((t) => JSON.parse(t).command)).toEqual(["load_all_store", "save_store"]);
    const [a, b] = socket.sent.map((t) => JSON.parse(t).id);
    socket.deliver({ type: "reply", id: b, ok: false, error: "Invalid store key" });
    socket.deliver({ type: "reply", id: a, ok: true, value: [] });
    await expect(first).resolves.toEqual([]);
    await expect(second).rejects.toBe("Invalid store key");
  });

  it("rejects what is pending when the socket closes", async () => {
    const socket = new FakeSocket();
    const transport = createBridgeTransport(socket as unknown as WebSocket);
    socket.fire("open");
    const call = transport.invoke("load_all_store", {});
    socket.fire("close");
    await expect(call).rejects.toBe("The BrambleYard back end is not available");
    await expect(transport.invoke("load_all_store", {})).rejects.toBe("The BrambleYard back end is not available");
  });
});

// Stands in for the worker that owns the bridge's socket: records what the page posts, and hands
// the page what the socket would have received.
class FakeWorker {
  static last: FakeWorker | null = null;
  posted: ToBridgeWorker[] = [];
  terminated = false;
  onmessage: ((event: MessageEvent<FromBridgeWorker>) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  constructor() {
    FakeWorker.last = this;
  }
  postMessage(request: ToBridgeWorker) {
    this.posted.push(request);
  }
  terminate() {
    this.terminated = true;
  }
  tell(news: FromBridgeWorker) {
    this.onmessage?.({ data: news } as MessageEvent<FromBridgeWorker>);
  }
}

describe("bridge transport through the socket's worker", () => {
  const SOCKET_URL = `ws://127.0.0.1:4321/${TOKEN}/ipc`;
  const sentTexts = (worker: FakeWorker) => worker.posted.flatMap((r) => ("send" in r ? [JSON.parse(r.send)] : []));

  it("connects, keeps the socket's order and acknowledges channel bytes through the worker", async () => {
    vi.stubGlobal("Worker", FakeWorker);
    try {
      const transport = createBridgeTransport(openBridgeSocket(SOCKET_URL));
      const worker = FakeWorker.last!;
      expect(worker.posted).toEqual([{ connect: SOCKET_URL }]);
      const call = transport.invoke("load_all_store", {});
      expect(sentTexts(worker)).toEqual([]);
      worker.tell({ open: true });
      const [{ id, command }] = sentTexts(worker);
      expect(command).toBe("load_all_store");

      const order: unknown[] = [];
      transport.openChannel(7, (message) => order.push(Array.from(message as Uint8Array)));
      const frame = new Uint8Array([7, 0, 0, 0, 0x68, 0x69]);
      worker.tell({ message: frame.buffer });
      worker.tell({ message: JSON.stringify({ type: "reply", id, ok: true, value: "done" }) });
      await expect(call.then((value) => order.push(value))).resolves.toBe(2);
      expect(order).toEqual([[0x68, 0x69], "done"]);
      expect(sentTexts(worker).at(-1)).toEqual({ channelAck: 7, bytes: 2 });
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it.each([
    { name: "the socket closes", end: (worker: FakeWorker) => worker.tell({ closed: true }) },
    { name: "the worker fails", end: (worker: FakeWorker) => worker.onerror?.(new Event("error")) },
  ])("rejects pending calls and stops the worker when $name", async ({ end }) => {
    vi.stubGlobal("Worker", FakeWorker);
    try {
      const transport = createBridgeTransport(openBridgeSocket(SOCKET_URL));
      const worker = FakeWorker.last!;
      worker.tell({ open: true });
      const call = transport.invoke("load_all_store", {});
      end(worker);
      await expect(call).rejects.toBe("The BrambleYard back end is not available");
      expect(worker.terminated).toBe(true);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
