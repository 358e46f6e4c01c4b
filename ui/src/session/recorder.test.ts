import { ALL_FORMATS, BufferSource, EncodedPacketSink, Input } from "mediabunny";
import { describe, expect, it } from "vitest";
import { nalUnits } from "./h264";
import { GopBuffer, Mp4Recorder, PictureClock, type AccessUnit } from "./recorder";
import { splitAccessUnits } from "../test/annexB";
import { readClip } from "../test/clip";

// The fixture's access units arriving 100 ms apart, starting at 5000 ms on the clock.
function clipUnits(): AccessUnit[] {
  return splitAccessUnits(readClip()).map((u, i) => ({ ...u, at: 5000 + 100 * i }));
}

// The AVCC (4-byte length) form of an Annex B access unit, which is what MP4 stores.
function lengthPrefixed(au: Uint8Array): number[] {
  const out: number[] = [];
  for (const { data } of nalUnits(au)) {
    const n = data.length;
    out.push((n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff, ...data);
  }
  return out;
}

async function readBack(file: Uint8Array) {
  const input = new Input({ source: new BufferSource(file), formats: ALL_FORMATS });
  const track = (await input.getPrimaryVideoTrack())!;
  const packets = [];
  for await (const p of new EncodedPacketSink(track).packets()) packets.push(p);
  return {
    mime: await input.getMimeType(),
    codec: await track.getCodec(),
    width: await track.getDisplayWidth(),
    height: await track.getDisplayHeight(),
    duration: await input.computeDuration(),
    packets,
  };
}

// Decode times from the file's time-to-sample table, in ticks of its time scale (57600).
function decodeTicks(file: Uint8Array): number[] {
  const name = [0x73, 0x74, 0x74, 0x73]; // "stts"
  const at = file.findIndex((_, i) => name.every((b, j) => file[i + j] === b));
  const dv = new DataView(file.buffer, file.byteOffset + at + 4);
  const entries = dv.getUint32(4);
  const out: number[] = [];
  let t = 0;
  for (let e = 0; e < entries; e++) {
    const [count, delta] = [dv.getUint32(8 + e * 8), dv.getUint32(12 + e * 8)];
    for (let i = 0; i < count; i++, t += delta) out.push(t);
  }
  return out;
}

async function record(units: AccessUnit[]): Promise<Uint8Array> {
  const rec = new Mp4Recorder();
  for (const u of units) rec.add(u);
  await rec.settled();
  return rec.finish();
}

describe("MP4 recorder", () => {
  it("muxes the access units unchanged, with their key frames and arrival times", async () => {
    const units = clipUnits();
    const mp4 = await readBack(await record(units));

    expect(mp4.mime).toMatch(/^video\/mp4/);
    expect(mp4.codec).toBe("avc");
    expect([mp4.width, mp4.height]).toEqual([160, 120]);
    expect(mp4.packets).toHaveLength(12);
    expect(mp4.packets[0].type).toBe("key");
    expect(mp4.packets.flatMap((p, i) => (p.type === "key" ? [i] : []))).toEqual([0, 5, 10]);
    mp4.packets.forEach((p, i) => {
      expect(p.timestamp, `packet ${i}`).toBeCloseTo(i * 0.1, 4);
      expect(Array.from(p.data), `packet ${i}`).toEqual(lengthPrefixed(units[i].data));
    });
    expect(mp4.duration).toBeGreaterThan(1.1);
    expect(mp4.duration).toBeLessThan(1.3);
  });

  it("waits for a key frame: delta units before it are not written", async () => {
    const units = clipUnits().slice(2);
    const mp4 = await readBack(await record(units));
    expect(mp4.packets).toHaveLength(7);
    expect(mp4.packets[0].timestamp).toBe(0);
    expect(mp4.packets.flatMap((p, i) => (p.type === "key" ? [i] : []))).toEqual([0, 5]);
  });

  it.each<[string, number[]]>([
    ["in the same millisecond", [7000, 7000, 7000, 7150, 7200, 7250, 7300, 7350, 7400, 7450, 7500, 7550]],
    ["with a clock that steps back", [7000, 7100, 7050, 7050, 6900, 7300, 7300, 7299, 7400, 7500, 7400, 7600]],
    ["all at once, as a batch of queued messages", Array(12).fill(7000)],
    ["with a key frame right behind a slower delta", [7000, 7100, 7200, 7300, 7400, 7401, 7500, 7600, 7700, 7800, 7801, 7900]],
  ])("keeps sample times strictly rising, each decoded when shown, for units arriving %s", async (_name, arrivals) => {
    const units = clipUnits().map((u, i) => ({ ...u, at: arrivals[i] }));
    const file = await record(units);
    const mp4 = await readBack(file);
    expect(mp4.packets).toHaveLength(12);
    const times = mp4.packets.map((p) => p.timestamp);
    for (let i = 1; i < times.length; i++) {
      expect(times[i], `packet ${i}`).toBeGreaterThan(times[i - 1]);
    }
    // No reordering in this stream: each sample decodes when it is presented.
    expect(decodeTicks(file)).toEqual(times.map((t) => Math.round(t * 57600)));
    // Where arrivals rise again, the file follows them.
    expect(times.at(-1)).toBeGreaterThanOrEqual((Math.max(...arrivals) - 7000) / 1000);
  });

  it("fails to finish when no key frame ever arrived", async () => {
    const rec = new Mp4Recorder();
    for (const u of clipUnits().slice(1, 5)) rec.add(u);
    await expect(rec.finish()).rejects.toThrow(/no key frame/);
  });

  it("reports a key frame whose parameter set is broken", async () => {
    const rec = new Mp4Recorder();
    rec.add({ data: Uint8Array.from([0, 0, 0, 1, 0x67, 0x42]), key: true, at: 0 });
    await expect(rec.settled()).rejects.toThrow(RangeError);
  });
});

describe("picture clock", () => {
  // Arrival and sender times in ms; the times the recording gives the pictures.
  it.each([
    {
      name: "a steady 30 fps sender whose pictures arrive in batches follows the sender",
      at: [10, 10.2, 10.4, 110, 110.1, 110.3, 210],
      sent: [9000, 9033.3, 9066.7, 9100, 9133.3, 9166.7, 9200],
      time: [0, 33.3, 66.7, 100, 133.3, 166.7, 200],
    },
    {
      name: "a picture lost on the way leaves its gap",
      at: [0, 33, 100, 133],
      sent: [500, 533, 600, 633],
      time: [0, 33, 100, 133],
    },
    {
      name: "a sender time that stands still falls back to arrival",
      at: [0, 40, 70, 100],
      sent: [5, 5, 5, 5],
      time: [0, 40, 70, 100],
    },
    {
      name: "a sender clock that steps back falls back to arrival for that step only",
      at: [0, 33, 66, 100],
      sent: [1000, 1033, 900, 933],
      time: [0, 33, 66, 99],
    },
    {
      name: "a sender clock that jumps an hour ahead falls back to arrival for that step",
      at: [0, 33, 66, 100],
      sent: [0, 33, 3_600_033, 3_600_066],
      time: [0, 33, 66, 99],
    },
    {
      name: "a reconnect after 20 s keeps the sender's gap",
      at: [0, 33, 20_500, 20_533],
      sent: [0, 33, 20_033, 20_066],
      time: [0, 33, 20_033, 20_066],
    },
  ])("$name", ({ at, sent, time }) => {
    const clock = new PictureClock();
    const got = at.map((a, i) => clock.next(a, sent[i]));
    got.forEach((t, i) => expect(t, `picture ${i}`).toBeCloseTo(time[i], 6));
  });

  it("a 30 fps sender's pictures are 33 ms apart in the file, however they arrive", async () => {
    const units = clipUnits().map((u, i) => ({ ...u, at: 7000 + 100 * Math.floor(i / 3), sent: 1000 + (1000 / 30) * i }));
    const mp4 = await readBack(await record(units));
    const steps = mp4.packets.slice(1).map((p, i) => p.timestamp - mp4.packets[i].timestamp);
    for (const step of steps) expect(step).toBeCloseTo(1 / 30, 3);
  });
});

describe("GOP buffer", () => {
  it("holds the units since the last key frame, so a recording started mid-stream begins with it", async () => {
    const units = clipUnits();
    const gop = new GopBuffer();
    for (const u of units.slice(0, 8)) gop.push(u);
    expect(gop.snapshot().map((u) => u.at)).toEqual([5500, 5600, 5700]);

    const rec = new Mp4Recorder();
    for (const u of gop.snapshot()) rec.add(u);
    for (const u of units.slice(8)) rec.add(u);
    await rec.settled();
    const mp4 = await readBack(await rec.finish());
    expect(mp4.packets).toHaveLength(7);
    expect(mp4.packets.flatMap((p, i) => (p.type === "key" ? [i] : []))).toEqual([0, 5]);
    expect(mp4.packets[0].timestamp).toBe(0);
  });

  it("holds nothing before the first key frame", () => {
    const gop = new GopBuffer();
    for (const u of clipUnits().slice(1, 5)) gop.push(u);
    expect(gop.size).toBe(0);
  });

  it("gives up past its byte limit until the next key frame", () => {
    const units = clipUnits();
    const limit = units[0].data.length + units[1].data.length;
    const gop = new GopBuffer(limit);
    for (const u of units.slice(0, 2)) gop.push(u);
    expect(gop.size).toBe(2);
    gop.push(units[2]);
    expect(gop.size).toBe(0);
    gop.push(units[3]);
    expect(gop.size).toBe(0);
    gop.push(units[5]);
    expect(gop.snapshot().map((u) => u.key)).toEqual([true]);
  });
});
