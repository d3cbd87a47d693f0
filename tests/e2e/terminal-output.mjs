// Shared by the terminal output tests and the render benchmark: a large file of mixed UTF-8 whose
// expected rendering is known, a tap on a pane's widget writes, and the back end's thread states.
import { createHash } from "node:crypto";
import { readFileSync, readdirSync, writeFileSync } from "node:fs";

export const BEGIN = "@@output-begin@@";
export const END = "@@output-end@@";
const START_FRAME = "\u001b[?2026h";
const END_FRAME = "\u001b[?2026l";

/** The text of line `i`: ASCII, two-, three- and four-byte characters in a mix that shifts from
 * line to line, so the reader's pieces end inside characters of every length; every 97th line is
 * a synchronized-output frame. At most 60 columns, so no line wraps. */
function line(i) {
  const number = String(i).padStart(8, "0");
  const mix = ["é", "漢", "😀", "ñü", "✓", "│", "ß字", "a"];
  let body = "";
  for (let k = 0; k < 6 + (i % 7); k++) body += mix[(i + k) % mix.length];
  const text = `${number} ascii ${body} end`;
  return i % 97 === 0 ? `${START_FRAME}${text}${END_FRAME}` : text;
}

/** Writes about `megabytes` MB of such lines between BEGIN and END, with one lone invalid byte.
 * Returns what the widget must be handed for it (the terminal turns line feeds into CR LF and the
 * invalid byte shows as U+FFFD) as a length and SHA-256, and the last lines as the screen shows them. */
export function writeMixedFile(path, megabytes) {
  const parts = [Buffer.from(`${BEGIN}\n`)];
  let size = parts[0].length;
  const shown = [];
  for (let i = 0; size < megabytes * 1024 * 1024; i++) {
    let piece = Buffer.from(line(i) + "\n");
    if (i === 1000) piece = Buffer.concat([Buffer.from("lone:"), Buffer.from([0xff]), Buffer.from(":byte\n")]);
    parts.push(piece);
    size += piece.length;
    shown.push(i === 1000 ? "lone:\ufffd:byte" : line(i).replaceAll(START_FRAME, "").replaceAll(END_FRAME, ""));
  }
  parts.push(Buffer.from(`${END}\n`));
  shown.push(END);
  const file = Buffer.concat(parts);
  writeFileSync(path, file);
  const expected = Buffer.from(
    file.toString("latin1").replaceAll("\n", "\r\n").replace("lone:\u00ff:", "lone:\u00ef\u00bf\u00bd:"),
    "latin1",
  );
  return { bytes: file.length, expectedLength: expected.length, expectedSha: createHash("sha256").update(expected).digest("hex"), lastLines: shown.slice(-2000) };
}

/** Writes about `megabytes` MB of numbered ASCII lines, the cheapest large output to render. */
export function writePlainFile(path, megabytes) {
  const text = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789abcdefghijklmnopqrstuvw";
  const lines = Math.ceil((megabytes * 1024 * 1024) / (text.length + 12));
  const body = Array.from({ length: lines }, (_, i) => `${String(i).padStart(10, "0")} ${text}`).join("\n") + "\n";
  writeFileSync(path, body);
  return { bytes: Buffer.byteLength(body), lines };
}

/** Starts recording every write to the page's first terminal widget (the bridge page exposes its
 * sessions as window.__brambleyardTerminals). */
export function tapTerminal(page) {
  return page.evaluate(() => {
    let session;
    window.__brambleyardTerminals.forEach((s) => (session ??= s));
    const term = session.term;
    const write = term.write.bind(term);
    window.__tapped = [];
    term.write = (data, callback) => {
      if (data.length) window.__tapped.push(typeof data === "string" ? new TextEncoder().encode(data) : data);
      return write(data, callback);
    };
  });
}

/** Length and SHA-256 of the tapped bytes from BEGIN on, `length` bytes long. */
export function tappedDigest(page, length) {
  return page.evaluate(
    async ({ begin, length }) => {
      const chunks = window.__tapped;
      window.__tapped = [];
      const total = chunks.reduce((n, c) => n + c.length, 0);
      const all = new Uint8Array(total);
      let at = 0;
      for (const c of chunks) all.set(c, at), (at += c.length);
      const marker = new TextEncoder().encode(begin);
      let from = -1;
      for (let i = all.indexOf(marker[0]); i >= 0; i = all.indexOf(marker[0], i + 1)) {
        if (marker.every((b, k) => all[i + k] === b)) {
          from = i;
          break;
        }
      }
      if (from < 0) return { found: false };
      const part = all.subarray(from, from + length);
      const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", part));
      return { found: true, length: part.length, sha: Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("") };
    },
    { begin: BEGIN, length },
  );
}

/** The lines of the first terminal's buffer (scrollback and screen), trailing blanks cut. */
export function bufferLines(page) {
  return page.evaluate(() => {
    let session;
    window.__brambleyardTerminals.forEach((s) => (session ??= s));
    const buffer = session.term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines;
  });
}

/** One line per thread of process `pid`: id, name, state and where it waits in the kernel. */
export function threadStates(pid) {
  const read = (path) => {
    try {
      return readFileSync(path, "utf8").trim();
    } catch {
      return "?";
    }
  };
  return readdirSync(`/proc/${pid}/task`)
    .map((tid) => {
      const stat = read(`/proc/${pid}/task/${tid}/stat`);
      const state = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[0];
      return `${tid} ${read(`/proc/${pid}/task/${tid}/comm`)} state=${state} wchan=${read(`/proc/${pid}/task/${tid}/wchan`)}`;
    })
    .join("\n");
}
