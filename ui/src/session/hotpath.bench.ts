// @vitest-environment node
// Figures for the per-message work of the session screen and for muxing a recording. Run with
// `npx vitest bench --run`. The engine's own atob is native code; Node's stands in here.
import { bench, describe } from "vitest";
import { decodeBase64 } from "./base64";
import { splitFrameBatch } from "./frameBatch";
import { GopBuffer, Mp4Recorder } from "./recorder";
import { StatsWindow } from "./statsWindow";
import { splitAccessUnits } from "../test/annexB";
import { FrameNumTracker } from "./frameNumGap";
import { VideoAdmission } from "./videoAdmission";
import { videoMessage } from "../test/messages";
import { decodeBase64WithoutNative } from "../test/base64";
import { readClip, readX264Clip } from "../test/clip";
import { b64, frameRecords } from "../test/messages";
import { HOSTILE_UNITS, MESSAGE_CAP, randomBytes } from "../test/h264Writer";

function randomMessage(size: number): string {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 2654435761) >>> 24;
  let binary = "";
  for (let i = 0; i < size; i += 4096) binary += String.fromCharCode(...bytes.subarray(i, i + 4096));
  return btoa(binary);
}

const decodeBase64ViaAtob = await decodeBase64WithoutNative();
const small = randomMessage(16 * 1024);
const large = randomMessage(256 * 1024);

describe("base64 decode of one stream message", () => {
  bench("16 KiB, selected decoder", () => void decodeBase64(small));
  bench("16 KiB, atob + loop", () => void decodeBase64ViaAtob(small));
  bench("256 KiB, selected decoder", () => void decodeBase64(large));
  bench("256 KiB, atob + loop", () => void decodeBase64ViaAtob(large));
});

// Base64 decoding dominates; the bridge round trips the batch saves are not part of this figure.
describe("base64 decode of one second of a 30 fps stream with 100 audio blocks", () => {
  // 30 video messages of 16 KiB and 100 audio blocks of 10 ms stereo f32 (3847 bytes).
  const messages = [
    ...Array.from({ length: 30 }, () => new Uint8Array(16 * 1024)),
    ...Array.from({ length: 100 }, () => new Uint8Array(3847)),
  ];
  const one = messages.map((m) => b64(m));
  const batch = b64(frameRecords(...messages));
  bench("130 answers, one message each", () => {
    for (const text of one) void decodeBase64(text);
  });
  bench("one answer of 130 records", () => void decodeBase64(batch));
  const decoded = decodeBase64(batch);
  bench("splitting that answer into 130 views", () => void splitFrameBatch(decoded, messages.length));
});

describe("bookkeeping per video message", () => {
  const stats = new StatsWindow(0);
  const gop = new GopBuffer();
  const payload = new Uint8Array(16 * 1024);
  let t = 0;
  bench("statistics window + GOP buffer", () => {
    t += 16.7;
    stats.count(payload.length + 14, t);
    gop.push({ data: payload, key: t % 2000 < 17, at: t });
  });
});

describe("frame_num tracking per video message", () => {
  // Every access unit of both clips in turn, key frames with their parameter sets included.
  const units = [...splitAccessUnits(readClip()), ...splitAccessUnits(readX264Clip())].map((u) => u.data);
  const tracker = new FrameNumTracker();
  let next = 0;
  bench("one access unit", () => {
    void tracker.gapBefore(units[next]);
    next = (next + 1) % units.length;
  });
});

describe("video admission per video message", () => {
  const messages = [...splitAccessUnits(readClip()), ...splitAccessUnits(readX264Clip())].map((u) => videoMessage(u.data, u.key));
  const admission = new VideoAdmission();
  let next = 0;
  bench("one message, read in place", () => {
    void admission.admit(messages[next]);
    next = (next + 1) % messages.length;
  });
});

// What one message can cost at most: units made to take a reader long, as large as a message.
describe("frame_num tracking, one hostile access unit of 16 MiB", () => {
  const tracker = new FrameNumTracker();
  for (const { name, make } of HOSTILE_UNITS) {
    const unit = make(MESSAGE_CAP);
    bench(name, () => void tracker.gapBefore(unit), { iterations: 20 });
  }
});

describe("frame_num tracking, one unit of random bytes", () => {
  const tracker = new FrameNumTracker();
  for (const size of [1024, 64 * 1024, 1024 * 1024, MESSAGE_CAP]) {
    const units = Array.from({ length: 8 }, () => randomBytes(size));
    let next = 0;
    bench(`${size / 1024} KiB`, () => {
      void tracker.gapBefore(units[next]);
      next = (next + 1) % units.length;
    });
  }
});

describe("MP4 muxing", () => {
  const units = splitAccessUnits(readClip());
  bench(
    "120 access units (160x120) into an MP4 in memory",
    async () => {
      const rec = new Mp4Recorder();
      for (let i = 0; i < 120; i++) {
        const u = units[i % units.length];
        rec.add({ data: u.data, key: u.key, at: i * 33.3 });
      }
      await rec.finish();
    },
    { iterations: 20 },
  );
});
