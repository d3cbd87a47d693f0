// Voice input in the real page: the toolbar's microphone records from a fake ALSA microphone
// (a FIFO fed at the real rate), a stand-in whisper-cli transcribes, and the text lands in the
// active pane's shell and in the history; the "Speech to Text" section downloads the Parakeet
// archive from a loopback server, refusing one that fails its digest.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { dataDirOf, makeHome, openApp, removeHome, waitFor } from "./harness.mjs";
import { seedStore, waitForTerminalText } from "./workflows.mjs";

const SOURCE = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const TRANSCRIPT = "hello from the microphone";
const PARAKEET = "parakeet-tdt-0.6b-v3-int8";

// ALSA's file PCM reading the FIFO as 48 kHz stereo S16_LE, and the default device as it.
function writeAsoundrc(home) {
  const fifo = join(home, "mic.fifo");
  execFileSync("mkfifo", [fifo]);
  writeFileSync(
    join(home, ".asoundrc"),
    `pcm.fakemic {
  type plug
  slave.pcm { type file slave.pcm "null" file "/dev/null" infile "${fifo}" format "raw" }
  slave.format S16_LE
  slave.rate 48000
  slave.channels 2
}
pcm.!default fakemic
`,
  );
  return fifo;
}

// A 440 Hz tone, 10 ms at a time at the real rate, for ever: a reader never starves (ALSA cannot
// close a stream blocked on the FIFO) and a full pipe just holds the writer. A process of its
// own, so a blocked write never stalls the test.
const FEEDER = `
import math, os, sys, time
fifo = os.open(sys.argv[1], os.O_RDWR)
second = b"".join(int(9000 * math.sin(2 * math.pi * 440 * i / 48000)).to_bytes(2, "little", signed=True) * 2 for i in range(48000))
start = time.monotonic()
for n in range(10 ** 9):
    os.write(fifo, second[(n % 100) * 1920:(n % 100 + 1) * 1920])
    delay = start + (n + 1) / 100 - time.monotonic()
    if delay > 0:
        time.sleep(delay)
`;

function startMicrophone(fifo) {
  const feeder = spawn("/usr/bin/python3", ["-c", FEEDER, fifo], { stdio: "ignore" });
  const ended = new Promise((resolve) => feeder.on("exit", resolve));
  return {
    async stop() {
      feeder.kill("SIGKILL");
      await ended;
    },
  };
}

// tests/stt/fake-whisper-cli, answering with a transcript in whisper-cli's format.
function installFakeWhisper(home) {
  const bin = join(home, "bin");
  mkdirSync(bin);
  copyFileSync(join(SOURCE, "tests/stt/fake-whisper-cli"), join(bin, "whisper-cli"));
  writeFileSync(join(bin, "stdout.txt"), `whisper_init_from_file: loading model\n[00:00:00.000 --> 00:00:01.500]   ${TRANSCRIPT}\n`);
  writeFileSync(join(bin, "stderr.txt"), "");
  writeFileSync(join(bin, "exit"), "0");
  return bin;
}

// One space with one terminal pane, shown at start.
function seedVoiceSpace(dataDir) {
  const space = "7c3d4e5f-6071-4c8d-9e0f-1a2b3c4d5e6f";
  seedStore(dataDir, {
    "brambleyard-spaces": [{ id: space, name: "Voice", hue: 140, pinned: true }],
    "brambleyard-active-space": space,
    [`brambleyard-layout-${space}`]: { type: "terminal", id: "pane-voice" },
  });
}

// The fields of a canonical 44-byte WAV header.
function wavFormat(bytes) {
  return {
    riff: bytes.toString("ascii", 0, 4),
    wave: bytes.toString("ascii", 8, 12),
    format: bytes.readUInt16LE(20),
    channels: bytes.readUInt16LE(22),
    rate: bytes.readUInt32LE(24),
    bits: bytes.readUInt16LE(34),
    dataBytes: bytes.readUInt32LE(40),
  };
}

test("the microphone button records, stop types the transcript into the active pane and keeps it", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  const fifo = writeAsoundrc(home);
  const bin = installFakeWhisper(home);
  const model = join(home, "ggml-base.bin");
  writeFileSync(model, "model");
  for (const profile of [".bash_profile", ".profile"]) writeFileSync(join(home, profile), 'PS1="$ "\n');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(
    join(dataDir, "stt-config.json"),
    JSON.stringify({ model_path: model, device_name: null, mode: "toggle", shortcut_key: "", language: "en", engine_type: "whisper" }),
  );
  seedVoiceSpace(dataDir);
  const microphone = startMicrophone(fifo);
  try {
    const app = await openApp({ home, env: { SHELL: "/bin/bash", PATH: `${bin}:${process.env.PATH ?? "/usr/bin:/bin"}` } });
    try {
      await recordAndCheck(app, { bin, model });
    } finally {
      await app.stop();
    }
  } finally {
    await microphone.stop();
    removeHome(home);
  }
});

async function recordAndCheck({ page, dataDir, errors }, { bin, model }) {
  await page.locator(".xterm").first().waitFor();
  await waitForTerminalText(page, 0, /^\$$/m, "the prompt");
  await page.locator(".xterm-screen").first().click();

  await page.getByRole("button", { name: "Start listening" }).click();
  const indicator = page.getByTestId("recording-indicator");
  await indicator.getByText("REC", { exact: true }).waitFor();
  await page.getByRole("button", { name: "Stop listening", pressed: true }).waitFor();
  // The tone lifts the bars above their resting 3 px.
  await waitFor(
    () => page.getByTestId("level-bars").evaluate((bars) => Array.from(bars.children).some((bar) => parseFloat(bar.style.height) > 3)),
    { what: "the level bars to rise" },
  );
  await page.getByRole("button", { name: "Stop recording" }).click();

  // Back to idle once the transcript went out.
  await page.getByRole("button", { name: "Start listening" }).waitFor();
  await waitForTerminalText(page, 0, new RegExp(`^\\$ ${TRANSCRIPT}$`, "m"), "the typed transcript");
  assert.equal(await indicator.getByRole("alert").count(), 0, "no error banner");

  const argv = readFileSync(join(bin, "argv"), "utf8").trim().split("\n");
  const wavPath = readFileSync(join(bin, "wav-path"), "utf8").trim();
  assert.deepEqual(argv, ["-m", model, "-f", wavPath, "-l", "en", "--no-timestamps"]);
  assert.equal(readFileSync(join(bin, "cwd"), "utf8").trim(), bin);
  const bytes = readFileSync(join(bin, "copy.wav"));
  const wav = wavFormat(bytes);
  assert.deepEqual({ ...wav, dataBytes: undefined }, { riff: "RIFF", wave: "WAVE", format: 1, channels: 1, rate: 16000, bits: 16, dataBytes: undefined });
  assert.equal(wav.dataBytes, bytes.length - 44);
  let loudest = 0;
  for (let offset = 44; offset + 1 < bytes.length; offset += 2) loudest = Math.max(loudest, Math.abs(bytes.readInt16LE(offset)));
  assert.ok(loudest > 6000, `the tone is in the recording (peak ${loudest})`);
  assert.equal(existsSync(dirname(wavPath)), false, "the recording and its folder are gone");

  await page.getByRole("button", { name: "STT history" }).click();
  await page.getByRole("dialog", { name: "STT History" }).getByText(TRANSCRIPT, { exact: true }).waitFor();
  const stored = await waitFor(() => {
    const file = join(dataDir, "stt-history.dat");
    return existsSync(file) && JSON.parse(readFileSync(file, "utf8"));
  }, { what: "the stored history" });
  assert.deepEqual(stored.map((entry) => entry.text), [TRANSCRIPT]);
  assert.deepEqual(errors, []);
}

// A loopback server answering each request for `path` with the next of `bodies`; resolves to its
// address and the paths it was asked for.
async function serveArchives(bodies, path = "/parakeet.tar.gz") {
  const requests = [];
  const server = createServer((request, response) => {
    requests.push(request.url);
    const body = bodies[requests.length - 1];
    if (request.url !== path || !body) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/octet-stream", "Content-Length": body.length });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}${path}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function makeArchive(folder) {
  const top = join(folder, PARAKEET);
  mkdirSync(top, { recursive: true });
  writeFileSync(join(top, "vocab.txt"), "a 0\n<blk> 1\n");
  writeFileSync(join(top, "encoder-model.int8.onnx"), Buffer.alloc(300 * 1024, 7));
  const archive = join(folder, "parakeet.tar.gz");
  execFileSync("tar", ["-czf", archive, "-C", folder, PARAKEET]);
  return readFileSync(archive);
}

const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

test("the Speech to Text section refuses an archive that fails its digest, then downloads it to Ready and saves", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  seedVoiceSpace(dataDir);
  const archive = makeArchive(home);
  const tampered = Buffer.from(archive);
  tampered[tampered.length - 1] ^= 1;
  const server = await serveArchives([tampered, archive]);
  const app = await openApp({
    home,
    env: { BRAMBLEYARD_TEST_STT_PARAKEET_URL: server.url, BRAMBLEYARD_TEST_STT_PARAKEET_SHA256: sha256(archive) },
  });
  const { page } = app;
  try {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("navigation", { name: "Settings sections" }).getByText("Speech to Text", { exact: true }).click();
    await dialog.getByText("Not installed", { exact: true }).waitFor();
    const models = join(dataDir, "stt-model");

    await dialog.getByRole("button", { name: "Download model" }).click();
    const refused = `Download failed: Downloaded file failed integrity verification (expected ${sha256(archive)}, got ${sha256(tampered)})`;
    await dialog.getByText(refused, { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Download model" }).waitFor();
    assert.equal(await dialog.getByText("Not installed", { exact: true }).count(), 1);
    assert.deepEqual(readdirSync(models), [], "nothing left in stt-model");

    await dialog.getByRole("button", { name: "Download model" }).click();
    await dialog.getByText("Ready", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Re-download" }).waitFor();
    assert.equal(await dialog.getByText(/^Download failed/).count(), 0, "the old error is gone");
    assert.deepEqual(readdirSync(models), [PARAKEET]);
    assert.deepEqual(readdirSync(join(models, PARAKEET)).sort(), ["encoder-model.int8.onnx", "vocab.txt"]);
    assert.deepEqual(readFileSync(join(models, PARAKEET, "vocab.txt"), "utf8"), "a 0\n<blk> 1\n");

    // The section switched the engine to the new folder; Save stores it.
    await dialog.getByRole("button", { name: "Save" }).click();
    await dialog.getByRole("button", { name: "Saved" }).waitFor();
    const saved = JSON.parse(readFileSync(join(dataDir, "stt-config.json"), "utf8"));
    assert.deepEqual([saved.engine_type, saved.model_path], ["parakeet", join(models, PARAKEET)]);
    assert.deepEqual(server.requests, ["/parakeet.tar.gz", "/parakeet.tar.gz"]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    await server.close();
    removeHome(home);
  }
});

test("without a Parakeet source the section downloads a Whisper model, refusing a bad one, and stores it as the engine", async () => {
  const home = makeHome();
  const dataDir = dataDirOf(home);
  seedVoiceSpace(dataDir);
  // A small stand-in for the model, whose digest the test build takes from the environment.
  const model = Buffer.alloc(256 * 1024, 3);
  const tampered = Buffer.from(model);
  tampered[0] ^= 1;
  const server = await serveArchives([tampered, model], "/models/ggml-tiny.bin");
  const app = await openApp({
    home,
    env: {
      BRAMBLEYARD_TEST_STT_WHISPER_BASE: server.url.replace("ggml-tiny.bin", ""),
      BRAMBLEYARD_TEST_STT_WHISPER_DIGESTS: `ggml-tiny.bin=${sha256(model)}`,
    },
  });
  const { page } = app;
  try {
    await page.getByRole("button", { name: "Settings", exact: true }).click();
    const dialog = page.getByRole("dialog");
    await dialog.getByRole("navigation", { name: "Settings sections" }).getByText("Speech to Text", { exact: true }).click();
    const choice = dialog.getByRole("combobox", { name: "Whisper model" });
    await choice.waitFor();
    assert.equal(await dialog.getByText("Parakeet v3").count(), 0);
    const offered = await choice.locator("option").allInnerTexts();
    assert.equal(offered.length, 10, offered.join(", "));
    assert.equal(offered[0], "ggml-tiny · 74.1 MB");
    assert.ok(!offered.some((text) => text.startsWith("ggml-large-v1") || text.startsWith("ggml-large-v2")), offered.join(", "));
    await choice.selectOption("ggml-tiny");
    await dialog.getByText("Not installed", { exact: true }).waitFor();
    const models = join(dataDir, "stt-model");

    await dialog.getByRole("button", { name: "Download model" }).click();
    const refused = `Download failed: Downloaded file failed integrity verification (expected ${sha256(model)}, got ${sha256(tampered)})`;
    await dialog.getByText(refused, { exact: true }).waitFor();
    assert.deepEqual(readdirSync(models), [], "nothing left in stt-model");
    assert.equal(existsSync(join(dataDir, "stt-config.json")), false, "nothing stored");

    await dialog.getByRole("button", { name: "Download model" }).click();
    await dialog.getByText("Ready", { exact: true }).waitFor();
    await dialog.getByRole("button", { name: "Re-download" }).waitFor();
    assert.equal(await dialog.getByText(/^Download failed/).count(), 0, "the old error is gone");
    assert.deepEqual(readFileSync(join(models, "ggml-tiny.bin")), model);
    // Stored without Save: the engine and the file, the rest as it was.
    const saved = await waitFor(() => existsSync(join(dataDir, "stt-config.json")) && JSON.parse(readFileSync(join(dataDir, "stt-config.json"), "utf8")), {
      what: "the stored settings",
    });
    assert.deepEqual([saved.engine_type, saved.model_path, saved.mode], ["whisper", join(models, "ggml-tiny.bin"), "toggle"]);
    assert.deepEqual(server.requests, ["/models/ggml-tiny.bin", "/models/ggml-tiny.bin"]);
    assert.deepEqual(app.errors, []);
  } finally {
    await app.stop();
    await server.close();
    removeHome(home);
  }
});
