// The test bridge's WebSocket, owned by a worker: the browser then reads the socket on this
// thread, while the page's thread parses and paints, and the page gets each message whole, its
// bytes moved over without a copy. Order is kept: one socket, one message port.
import type { FromBridgeWorker, ToBridgeWorker } from "./bridge";

interface WorkerScope {
  onmessage: ((event: MessageEvent<ToBridgeWorker>) => void) | null;
  postMessage(message: FromBridgeWorker, transfer?: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
let socket: WebSocket | null = null;

scope.onmessage = (event) => {
  const request = event.data;
  if ("send" in request) {
    socket?.send(request.send);
    return;
  }
  if (socket) return;
  socket = new WebSocket(request.connect);
  socket.binaryType = "arraybuffer";
  socket.addEventListener("open", () => scope.postMessage({ open: true }));
  socket.addEventListener("close", () => scope.postMessage({ closed: true }));
  socket.addEventListener("message", (message: MessageEvent<string | ArrayBuffer>) => {
    const data = message.data;
    if (typeof data === "string") scope.postMessage({ message: data });
    else scope.postMessage({ message: data }, [data]);
  });
};
