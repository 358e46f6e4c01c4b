// The stream message vectors the backend's protocol tests read too: both sides must agree on
// every byte of every layout.
import { describe, expect, it } from "vitest";
import { encodeMouse } from "./input";
import {
  AUDIO_HEADER,
  MSG_AUDIO,
  MSG_CURSOR,
  MSG_MOUSE,
  MSG_VIDEO,
  VIDEO_HEADER,
  isKeyFrame,
  readAudioHeader,
  readCursor,
} from "./messages";
import { sharedVectorRows } from "../test/sharedVectors";

interface Vector {
  name: string;
  bytes: Uint8Array;
  fields: Record<string, string>;
}

function fromHex(hex: string): Uint8Array {
  const digits = hex.replace(/\s+/g, "");
  const out = new Uint8Array(digits.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return out;
}

const vectors: Vector[] = sharedVectorRows("stream_messages.txt").map(([name, hex, fields]) => {
  const pairs = fields.split(/\s+/).map((pair) => pair.split("=") as [string, string]);
  return { name, bytes: fromHex(hex), fields: Object.fromEntries(pairs) };
});
const num = (v: Vector, key: string) => Number(v.fields[key]);

// The UI reads the screen, sound and cursor, and writes mouse events; the other types are
// the backend's alone.
const checks: Record<number, (v: Vector) => void> = {
  [MSG_VIDEO]: (v) => {
    expect(v.bytes.length).toBeGreaterThanOrEqual(VIDEO_HEADER);
    expect(isKeyFrame(v.bytes)).toBe(num(v, "key_frame") === 1);
    expect(v.bytes.subarray(VIDEO_HEADER)).toEqual(fromHex(v.fields.access_unit_hex));
  },
  [MSG_AUDIO]: (v) => {
    expect(readAudioHeader(v.bytes)).toEqual({
      sampleRate: num(v, "sample_rate"),
      channels: num(v, "channels"),
      frames: num(v, "frames"),
    });
    expect(v.bytes.subarray(AUDIO_HEADER)).toEqual(fromHex(v.fields.samples_hex));
  },
  [MSG_CURSOR]: (v) => {
    const update = readCursor(v.bytes);
    expect(update).not.toBeNull();
    expect(update!.visible).toBe(num(v, "visible") === 1);
    expect(update!.x).toBe(num(v, "x"));
    expect(update!.y).toBe(num(v, "y"));
    if (num(v, "shape") === 0) {
      expect(update!.shape).toBeNull();
      return;
    }
    expect(update!.shape).toEqual({
      width: num(v, "width"),
      height: num(v, "height"),
      hotspotX: num(v, "hotspot_x"),
      hotspotY: num(v, "hotspot_y"),
      pixels: fromHex(v.fields.rgba_hex),
    });
  },
  [MSG_MOUSE]: (v) => {
    const written = encodeMouse(num(v, "x"), num(v, "y"), num(v, "button"), num(v, "kind"), num(v, "wheel_delta"));
    expect(written).toEqual(v.bytes);
  },
};

// How the UI refuses a malformed message of a type it reads: the session counts video too
// short for its header as lost; the readers give nothing, or a cursor without its shape.
const refusals: Record<number, (v: Vector) => void> = {
  [MSG_VIDEO]: (v) => expect(v.bytes.length).toBeLessThan(VIDEO_HEADER),
  [MSG_AUDIO]: (v) => expect(readAudioHeader(v.bytes)).toBeNull(),
  [MSG_CURSOR]: (v) => {
    const update = readCursor(v.bytes);
    if (v.fields.refused === "message") {
      expect(update).toBeNull();
      return;
    }
    expect(update).not.toBeNull();
    expect(update!.shape).toBeNull();
  },
};

const wellFormed = vectors.filter((v) => v.fields.refused === undefined);
const malformed = vectors.filter((v) => v.fields.refused !== undefined);

describe("stream message vectors", () => {
  it("holds a vector for every type the UI reads or writes, and a malformed one for every type it reads", () => {
    const types = new Set(wellFormed.map((v) => v.bytes[0]));
    for (const type of Object.keys(checks)) expect(types).toContain(Number(type));
    const malformedTypes = new Set(malformed.map((v) => v.bytes[0]));
    for (const type of Object.keys(refusals)) expect(malformedTypes).toContain(Number(type));
  });

  it.each(malformed.filter((v) => refusals[v.bytes[0]] !== undefined).map((v) => [v.name, v] as const))(
    "%s is refused",
    (_name, v) => {
      refusals[v.bytes[0]](v);
    },
  );

  it.each(wellFormed.filter((v) => checks[v.bytes[0]] !== undefined).map((v) => [v.name, v] as const))(
    "%s reads as the backend writes it",
    (_name, v) => {
      checks[v.bytes[0]](v);
    },
  );
});
