// Picks the transport for this page before anything else runs (imported first by main.tsx):
// the desktop shell's message handler, else the test bridge when it served the page, else
// none (a plain browser or the development server without a back end).
import { bridgeSocketUrl, createBridgeTransport, openBridgeSocket } from "./bridge";
import * as ipc from "./index";
import { setTransport } from "./transport";
import { createWebkitTransport, webkitHandler } from "./webkit";

declare global {
  interface Window {
    __brambleyardTest?: typeof ipc;
  }
}

export function connect(): void {
  const handler = webkitHandler();
  if (handler) {
    setTransport(createWebkitTransport(handler));
    return;
  }
  const url = bridgeSocketUrl(window.location);
  if (url) {
    // "?childWebviews" lets end-to-end tests watch what the page sends to its child web views.
    const childWebviews = new URLSearchParams(window.location.search).has("childWebviews");
    setTransport(createBridgeTransport(openBridgeSocket(url), { childWebviews }));
    // Only pages served by the test bridge: the end-to-end tests drive the module from here.
    window.__brambleyardTest = ipc;
  }
}

connect();
