// A recording in the real window against the development agent's sync marker (a white picture
// and a tone burst at the same instant every 2 s): the file plays in ffmpeg and GStreamer with
// both streams, its pictures keep the sender's 30 fps pace, and flash and tone stay together.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { sleep, waitFor } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import {
  ffmpegErrors,
  flashOnsets,
  gstreamerStreams,
  intervalSpread,
  pictureTimes,
  probeStreams,
  savedRecordings,
  toneOnsets,
} from "../lib/recording.mjs";

const PICTURE_MS = 1000 / 30;
const SYNC_MS = 40;

let server;
let viewer;
let file;

before(async () => ({ server, viewer } = await openFixture("recording", { serverArgs: ["--demo", "--marker", "--fps", "30"] })));

after(() => closeFixture({ server, viewer }));

test("a recording of a session with sound is made", async () => {
  await viewer.signInAndOpenSession(server.url);
  await waitFor(
    "pictures",
    async () => Number((await viewer.text('[data-testid="frame-count"]')).match(/\d+/)?.[0] ?? 0) >= 30,
    { timeoutMs: 30000 },
  );
  const encoders = await viewer.session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const ask = (codec) => AudioEncoder.isConfigSupported({ codec, sampleRate: 48000, numberOfChannels: 2, bitrate: 128000 })
      .then((r) => r.supported, (e) => String(e));
    Promise.all([ask("opus"), ask("mp4a.40.2")]).then(([opus, aac]) => done({ opus, aac }), (e) => done(String(e)));`);
  console.log(`# the engine's audio encoders: ${JSON.stringify(encoders)}`);
  // Muting is the listener's choice: the recording keeps the sound.
  await viewer.click('[data-testid="mute-button"]');
  await viewer.click('[data-testid="record-button"]');
  await viewer.waitForElement('[data-testid="rec-badge"]');
  await sleep(7000);
  await viewer.click('[data-testid="record-button"]');
  [file] = await savedRecordings(viewer);
  await sleep(500);
  const streams = probeStreams(file);
  assert.deepEqual(
    streams.map((s) => s.codec_type),
    ["video", "audio"],
  );
  assert.equal(streams[1].codec_name, encoders.opus === true ? "opus" : "aac");
});

test("the recording plays in ffmpeg and in GStreamer with both streams", () => {
  assert.equal(ffmpegErrors(file), "");
  assert.deepEqual(gstreamerStreams(file).sort(), ["audio", "video"]);
});

test("pictures of a 30 fps source are 25-45 ms apart, apart from real losses", () => {
  const { steps, figures } = intervalSpread(pictureTimes(file));
  console.log(`# picture intervals (ms): ${JSON.stringify(figures, (k, v) => (typeof v === "number" ? Math.round(v * 1000) / 1000 : v))}`);
  // A lost picture (or a sender that fell behind and skipped ahead) leaves at least two periods;
  // nothing explains a shorter step or one between one and two periods.
  const lost = (ms) => ms >= 2 * PICTURE_MS - 10;
  const off = steps.filter((ms) => (ms < 25 || ms > 45) && !lost(ms));
  assert.deepEqual(off, [], "intervals neither steady nor a lost picture's");
  assert.ok(steps.length >= 150, `pictures: ${steps.length + 1}`);
});

test("the marker's flash and its tone lie within 40 ms of each other", () => {
  const flashes = flashOnsets(file);
  const tones = toneOnsets(file);
  console.log(`# flashes at ${flashes.map((t) => t.toFixed(3))} s; tones at ${tones.map((t) => t.toFixed(3))} s`);
  assert.ok(flashes.length >= 2, `flashes: ${flashes.length}`);
  const offsets = flashes.map((f) => {
    const nearest = tones.reduce((a, b) => (Math.abs(b - f) < Math.abs(a - f) ? b : a), Infinity);
    return Math.round((nearest - f) * 1000);
  });
  console.log(`# tone minus flash (ms): ${offsets}`);
  for (const ms of offsets) assert.ok(Math.abs(ms) <= SYNC_MS, `tone minus flash: ${offsets} ms`);
});
