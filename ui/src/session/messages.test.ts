import { describe, expect, it } from "vitest";
import { readAudioHeader, readCursor } from "./messages";

function audio(rate: number, channels: number, sampleBytes: number): Uint8Array {
  const m = new Uint8Array(7 + sampleBytes);
  const dv = new DataView(m.buffer);
  m[0] = 0x02;
  dv.setUint32(1, rate, true);
  dv.setUint16(5, channels, true);
  return m;
}

interface CursorSpec {
  visible?: number;
  changed?: number;
  x?: number;
  y?: number;
  width?: number;
  height?: number;
  hotX?: number;
  hotY?: number;
  pixelLength?: number;
  pixelBytes?: number;
  total?: number;
}

function cursor(s: CursorSpec): Uint8Array {
  const pixels = s.pixelBytes ?? s.pixelLength ?? 0;
  const full = s.changed ? 31 + pixels : 11;
  const m = new Uint8Array(s.total ?? full);
  const dv = new DataView(m.buffer);
  m[0] = 0x03;
  if (m.length > 1) m[1] = s.visible ?? 1;
  if (m.length > 2) m[2] = s.changed ?? 0;
  if (m.length >= 11) {
    dv.setInt32(3, s.x ?? 0, true);
    dv.setInt32(7, s.y ?? 0, true);
  }
  if (m.length >= 31) {
    dv.setUint32(11, s.width ?? 0, true);
    dv.setUint32(15, s.height ?? 0, true);
    dv.setInt32(19, s.hotX ?? 0, true);
    dv.setInt32(23, s.hotY ?? 0, true);
    dv.setUint32(27, s.pixelLength ?? 0, true);
    for (let i = 31; i < m.length; i++) m[i] = i & 0xff;
  }
  return m;
}

describe("audio message header", () => {
  const cases = [
    { name: "header only", msg: audio(48000, 2, 0), want: null },
    { name: "stereo 10 ms", msg: audio(48000, 2, 3840), want: { sampleRate: 48000, channels: 2, frames: 480 } },
    { name: "trailing partial frame ignored", msg: audio(44100, 2, 3845), want: { sampleRate: 44100, channels: 2, frames: 480 } },
    { name: "mono, less than one sample", msg: audio(48000, 1, 3), want: { sampleRate: 48000, channels: 1, frames: 0 } },
    { name: "zero channels", msg: audio(48000, 0, 16), want: { sampleRate: 48000, channels: 0, frames: 0 } },
    { name: "shorter than header", msg: audio(48000, 2, 0).subarray(0, 5), want: null },
  ];
  for (const c of cases) {
    it(c.name, () => expect(readAudioHeader(c.msg)).toEqual(c.want));
  }
});

describe("cursor message", () => {
  it("ignores a message shorter than the fixed part", () => {
    expect(readCursor(cursor({ total: 10 }))).toBeNull();
  });

  it("reads visibility and signed position from the fixed part", () => {
    expect(readCursor(cursor({ visible: 0, x: -5, y: 70000 }))).toEqual({ visible: false, x: -5, y: 70000, shape: null });
    expect(readCursor(cursor({ visible: 7, x: 100, y: 200 }))).toMatchObject({ visible: true, x: 100, y: 200 });
  });

  const shapeCases = [
    { name: "valid 32x32", spec: { changed: 1, width: 32, height: 32, hotX: 5, hotY: 3, pixelLength: 4096 }, shape: true },
    { name: "length mismatch still handed over (the engine judges it)", spec: { changed: 1, width: 32, height: 32, pixelLength: 4000 }, shape: true },
    { name: "flag clear", spec: { changed: 0, width: 32, height: 32, pixelLength: 4096, total: 31 + 4096 }, shape: false },
    { name: "fixed part only, flag set", spec: { changed: 1, total: 11 }, shape: false },
    { name: "30 bytes, flag set", spec: { changed: 1, total: 30 }, shape: false },
    { name: "pixels truncated", spec: { changed: 1, width: 2, height: 2, pixelLength: 16, pixelBytes: 15 }, shape: false },
    { name: "zero width", spec: { changed: 1, width: 0, height: 2, pixelLength: 0 }, shape: false },
    { name: "zero height", spec: { changed: 1, width: 2, height: 0, pixelLength: 0 }, shape: false },
    { name: "extra bytes beyond the pixels", spec: { changed: 1, width: 1, height: 1, pixelLength: 4, pixelBytes: 9 }, shape: true },
  ];
  for (const c of shapeCases) {
    it(`shape part: ${c.name}`, () => {
      const msg = cursor({ x: 100, y: 200, ...c.spec });
      const u = readCursor(msg)!;
      expect(u).not.toBeNull();
      expect(u.x).toBe(100);
      expect(u.y).toBe(200);
      if (!c.shape) {
        expect(u.shape).toBeNull();
        return;
      }
      expect(u.shape).toMatchObject({ width: c.spec.width, height: c.spec.height, hotspotX: c.spec.hotX ?? 0, hotspotY: c.spec.hotY ?? 0 });
      expect(u.shape!.pixels.length).toBe(c.spec.pixelLength);
      // A view into the message, starting right after the shape header.
      expect(u.shape!.pixels.buffer).toBe(msg.buffer);
      expect(u.shape!.pixels[0]).toBe(31);
    });
  }
});
