import { describe, expect, it } from "vitest";
import { audioMessage as audio, cursorMessage, type CursorSpec } from "../test/messages";
import { readAudioHeader, readCursor } from "./messages";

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
    expect(readCursor(cursorMessage({ length: 10 }))).toBeNull();
  });

  it("reads visibility and signed position from the fixed part", () => {
    expect(readCursor(cursorMessage({ visible: 0, x: -5, y: 70000 }))).toEqual({ visible: false, x: -5, y: 70000, shape: null });
    expect(readCursor(cursorMessage({ visible: 7, x: 100, y: 200 }))).toMatchObject({ visible: true, x: 100, y: 200 });
  });

  const shapeCases: { name: string; spec: CursorSpec; shape: boolean }[] = [
    { name: "valid 32x32", spec: { shape: { width: 32, height: 32, hotspotX: 5, hotspotY: 3 } }, shape: true },
    { name: "length mismatch still handed over (the engine judges it)", spec: { shape: { width: 32, height: 32, pixelLength: 4000 } }, shape: true },
    { name: "flag clear", spec: { shapeChanged: 0, shape: { width: 32, height: 32 } }, shape: false },
    { name: "fixed part only, flag set", spec: { shapeChanged: 1 }, shape: false },
    { name: "30 bytes, flag set", spec: { shapeChanged: 1, length: 30 }, shape: false },
    { name: "pixels truncated", spec: { shape: { width: 2, height: 2, pixelBytes: 15 } }, shape: false },
    { name: "zero width", spec: { shape: { width: 0, height: 2 } }, shape: false },
    { name: "zero height", spec: { shape: { width: 2, height: 0 } }, shape: false },
    { name: "extra bytes beyond the pixels", spec: { shape: { width: 1, height: 1, pixelBytes: 9 } }, shape: true },
  ];

  for (const c of shapeCases) {
    it(`shape part: ${c.name}`, () => {
      const msg = cursorMessage({ x: 100, y: 200, ...c.spec });
      const u = readCursor(msg)!;
      expect(u).not.toBeNull();
      expect(u.x).toBe(100);
      expect(u.y).toBe(200);
      if (!c.shape) {
        expect(u.shape).toBeNull();
        return;
      }
      const s = c.spec.shape!;
      expect(u.shape).toMatchObject({ width: s.width, height: s.height, hotspotX: s.hotspotX ?? 0, hotspotY: s.hotspotY ?? 0 });
      expect(u.shape!.pixels.length).toBe(s.pixelLength ?? 4 * s.width * s.height);
      // A view into the message, starting right after the shape header.
      expect(u.shape!.pixels.buffer).toBe(msg.buffer);
      expect(u.shape!.pixels[0]).toBe(31);
    });
  }
});
