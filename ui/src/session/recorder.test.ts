import { ALL_FORMATS, BufferSource, EncodedPacketSink, Input } from "mediabunny";
import { describe, expect, it } from "vitest";
import { nalUnits } from "./h264";
import { GopBuffer, Mp4Recorder, type AccessUnit } from "./recorder";
import { splitAccessUnits } from "./h264";
import { readClip } from "./testing";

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

  it("spreads units that arrive in the same millisecond so times still rise", async () => {
    const units = clipUnits().map((u, i) => ({ ...u, at: i < 3 ? 7000 : 7000 + 50 * i }));
    const times = (await readBack(await record(units))).packets.map((p) => p.timestamp);
    for (let i = 1; i < times.length; i++) expect(times[i], `packet ${i}`).toBeGreaterThan(times[i - 1]);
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
