// Stream messages for tests, laid out with the readers' own field offsets.
import {
  AUDIO_CHANNELS,
  AUDIO_HEADER,
  AUDIO_SAMPLE_RATE,
  CURSOR_FIXED,
  CURSOR_HEIGHT,
  CURSOR_HOTSPOT_X,
  CURSOR_HOTSPOT_Y,
  CURSOR_PIXEL_LENGTH,
  CURSOR_SHAPE_CHANGED,
  CURSOR_SHAPE_HEADER,
  CURSOR_VISIBLE,
  CURSOR_WIDTH,
  CURSOR_X,
  CURSOR_Y,
  MSG_AUDIO,
  MSG_CURSOR,
  MSG_VIDEO,
  VIDEO_FLAGS,
  VIDEO_FLAG_KEY,
  VIDEO_HEADER,
} from "../session/messages";

const view = (m: Uint8Array) => new DataView(m.buffer, m.byteOffset, m.byteLength);

// Stream messages as the backend hands them over: base64 text.
export function b64(bytes: Uint8Array): string {
  let s = "";
  for (const b of bytes) s += String.fromCharCode(b);
  return btoa(s);
}

export function videoMessage(payload: Uint8Array | number[], key: boolean): Uint8Array {
  const data = payload instanceof Uint8Array ? payload : Uint8Array.from(payload);
  const m = new Uint8Array(VIDEO_HEADER + data.length);
  m[0] = MSG_VIDEO;
  // Other flag bits are not read; a set one shows they are ignored.
  m[VIDEO_FLAGS] = key ? VIDEO_FLAG_KEY : 0x02;
  m.set(data, VIDEO_HEADER);
  return m;
}

// samples: the float samples to write, or a count of zero sample bytes; extraBytes of zeros
// follow them. The message is placed at an odd offset of a larger buffer, so a reader cannot
// rely on alignment.
export function audioMessage(rate: number, channels: number, samples: readonly number[] | number, extraBytes = 0): Uint8Array {
  const sampleBytes = (typeof samples === "number" ? samples : 4 * samples.length) + extraBytes;
  const m = new Uint8Array(1 + AUDIO_HEADER + sampleBytes).subarray(1);
  const dv = view(m);
  m[0] = MSG_AUDIO;
  dv.setUint32(AUDIO_SAMPLE_RATE, rate, true);
  dv.setUint16(AUDIO_CHANNELS, channels, true);
  if (typeof samples !== "number") samples.forEach((s, i) => dv.setFloat32(AUDIO_HEADER + 4 * i, s, true));
  return m;
}

export interface CursorSpec {
  visible?: number;
  x?: number;
  y?: number;
  // The shape part; pixelLength defaults to 4 x width x height, pixelBytes (the bytes present)
  // to pixelLength. Pixel byte i holds the low byte of its offset in the message.
  shape?: { width: number; height: number; hotspotX?: number; hotspotY?: number; pixelLength?: number; pixelBytes?: number };
  // The shape-changed byte; 1 with a shape part, else 0.
  shapeChanged?: number;
  // Cut or zero-padded to this length.
  length?: number;
}

export function cursorMessage(spec: CursorSpec): Uint8Array {
  const shape = spec.shape;
  const pixelLength = shape ? (shape.pixelLength ?? 4 * shape.width * shape.height) : 0;
  const pixelBytes = shape ? (shape.pixelBytes ?? pixelLength) : 0;
  const full = new Uint8Array(shape ? CURSOR_SHAPE_HEADER + pixelBytes : CURSOR_FIXED);
  const dv = view(full);
  full[0] = MSG_CURSOR;
  full[CURSOR_VISIBLE] = spec.visible ?? 1;
  full[CURSOR_SHAPE_CHANGED] = spec.shapeChanged ?? (shape ? 1 : 0);
  dv.setInt32(CURSOR_X, spec.x ?? 0, true);
  dv.setInt32(CURSOR_Y, spec.y ?? 0, true);
  if (shape) {
    dv.setUint32(CURSOR_WIDTH, shape.width, true);
    dv.setUint32(CURSOR_HEIGHT, shape.height, true);
    dv.setInt32(CURSOR_HOTSPOT_X, shape.hotspotX ?? 0, true);
    dv.setInt32(CURSOR_HOTSPOT_Y, shape.hotspotY ?? 0, true);
    dv.setUint32(CURSOR_PIXEL_LENGTH, pixelLength, true);
    for (let i = CURSOR_SHAPE_HEADER; i < full.length; i++) full[i] = i & 0xff;
  }
  if (spec.length === undefined || spec.length === full.length) return full;
  const m = new Uint8Array(spec.length);
  m.set(full.subarray(0, spec.length));
  return m;
}

// The bytes of a get_frames answer: each message behind its 4-byte little-endian length.
export function frameRecords(...messages: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(messages.reduce((n, m) => n + 4 + m.length, 0));
  let at = 0;
  for (const m of messages) {
    view(out).setUint32(at, m.length, true);
    out.set(m, at + 4);
    at += 4 + m.length;
  }
  return out;
}

// A get_frames answer holding `messages`, as the bridge carries it.
export function frameBatch(messages: Uint8Array[], dropped = { video: 0, audio: 0 }) {
  return { frames: b64(frameRecords(...messages)), count: messages.length, dropped_video: dropped.video, dropped_audio: dropped.audio };
}
