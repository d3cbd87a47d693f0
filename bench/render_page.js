// Page side of both render benchmarks (terminal_render_bench.mjs in chromium, window_render_bench
// in the real window), run in the page once window.__benchTerm is the pane's widget.

// Both sides end when the same line shows, found by the same poll, and count frame gaps alike.
window.__benchUntil = (marker) =>
  new Promise((resolve) => {
    const started = performance.now();
    let last = started;
    let longest = 0;
    let frames = 0;
    let running = true;
    const frame = (now) => {
      longest = Math.max(longest, now - last);
      last = now;
      frames++;
      if (running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    const poll = setInterval(() => {
      const buffer = window.__benchTerm.buffer.active;
      for (let i = Math.max(0, buffer.length - 60); i < buffer.length; i++) {
        if (buffer.getLine(i)?.translateToString(true) === marker) {
          clearInterval(poll);
          running = false;
          resolve({ ms: performance.now() - started, longestFrameGap: longest, frames });
          return;
        }
      }
    }, 20);
  });

// The anchor: the bytes of window.__anchor straight to the widget in 64 KiB writes, then `marker`.
window.__benchFeed = async (marker) => {
  const term = window.__benchTerm;
  term.clear();
  const until = window.__benchUntil(marker);
  // xterm.js drops writes once 50 MB wait unparsed, so the feed keeps at most 4 MiB pending, as
  // any producer of the widget must (the pane's flow-control window is as large). It tops the
  // queue up as each write is parsed: waiting for the whole queue to drain would leave the
  // widget idle and understate its speed.
  let pending = 0;
  const parsed = [];
  for (const piece of window.__anchor)
    for (let at = 0; at < piece.length; at += 65536) {
      const part = piece.subarray(at, at + 65536);
      pending += part.length;
      parsed.push(new Promise((resolve) => term.write(part, () => resolve((pending -= part.length)))));
      while (pending > 4 << 20) await parsed.shift();
    }
  term.write(`${marker}\r\n`);
  return until;
};
