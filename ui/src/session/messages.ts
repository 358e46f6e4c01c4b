// Readers for the stream messages the session screen receives. All numbers are little-endian;
// a message shorter than its header is not an error, it is ignored by the caller.

export const MSG_VIDEO = 0x01;
export const MSG_AUDIO = 0x02;
export const MSG_CURSOR = 0x03;
export const MSG_MOUSE = 0x04;
export const MSG_KEY = 0x05;

// Byte offsets of the fields read, after the type byte at 0.
export const VIDEO_TIME = 1;
export const VIDEO_FLAGS = 9;
export const VIDEO_FLAG_KEY = 0x01;
export const VIDEO_HEADER = 14;

export const AUDIO_SAMPLE_RATE = 1;
export const AUDIO_CHANNELS = 5;
export const AUDIO_HEADER = 7;

export const CURSOR_VISIBLE = 1;
export const CURSOR_SHAPE_CHANGED = 2;
export const CURSOR_X = 3;
export const CURSOR_Y = 7;
export const CURSOR_FIXED = 11;
export const CURSOR_WIDTH = 11;
export const CURSOR_HEIGHT = 15;
export const CURSOR_HOTSPOT_X = 19;
export const CURSOR_HOTSPOT_Y = 23;
export const CURSOR_PIXEL_LENGTH = 27;
export const CURSOR_SHAPE_HEADER = 31;

export function isKeyFrame(message: Uint8Array): boolean {
  return (message[VIDEO_FLAGS] & VIDEO_FLAG_KEY) !== 0;
}

// The sender's time of a video message (u64 microseconds) in milliseconds; exact below 2^53 us.
// Read byte by byte: it is read for every picture, and a DataView would be made for each.
export function videoSendTime(message: Uint8Array): number {
  return (u32(message, VIDEO_TIME) + u32(message, VIDEO_TIME + 4) * 2 ** 32) / 1000;
}

const u32 = (bytes: Uint8Array, at: number): number =>
  (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 2 ** 24;

function view(message: Uint8Array): DataView {
  return new DataView(message.buffer, message.byteOffset, message.byteLength);
}

export interface AudioHeader {
  sampleRate: number;
  channels: number;
  // Whole frames behind the header; 0 when channels is 0 or the samples do not fill one frame.
  frames: number;
}

// Null for a message that holds no sample bytes behind its header.
export function readAudioHeader(message: Uint8Array): AudioHeader | null {
  if (message.length <= AUDIO_HEADER) return null;
  const dv = view(message);
  const sampleRate = dv.getUint32(AUDIO_SAMPLE_RATE, true);
  const channels = dv.getUint16(AUDIO_CHANNELS, true);
  const frames = channels === 0 ? 0 : Math.floor((message.length - AUDIO_HEADER) / (4 * channels));
  return { sampleRate, channels, frames };
}

export interface CursorShape {
  width: number;
  height: number;
  hotspotX: number;
  hotspotY: number;
  // RGBA rows, a view into the message (not copied).
  pixels: Uint8Array;
}

export interface CursorUpdate {
  visible: boolean;
  x: number;
  y: number;
  // Present only when the message brings a usable shape part.
  shape: CursorShape | null;
}

export function readCursor(message: Uint8Array): CursorUpdate | null {
  if (message.length < CURSOR_FIXED) return null;
  const dv = view(message);
  const update: CursorUpdate = {
    visible: message[CURSOR_VISIBLE] !== 0,
    x: dv.getInt32(CURSOR_X, true),
    y: dv.getInt32(CURSOR_Y, true),
    shape: null,
  };
  if (message[CURSOR_SHAPE_CHANGED] === 0 || message.length < CURSOR_SHAPE_HEADER) return update;
  const width = dv.getUint32(CURSOR_WIDTH, true);
  const height = dv.getUint32(CURSOR_HEIGHT, true);
  const pixelLength = dv.getUint32(CURSOR_PIXEL_LENGTH, true);
  if (message.length < CURSOR_SHAPE_HEADER + pixelLength || width === 0 || height === 0) return update;
  update.shape = {
    width,
    height,
    hotspotX: dv.getInt32(CURSOR_HOTSPOT_X, true),
    hotspotY: dv.getInt32(CURSOR_HOTSPOT_Y, true),
    pixels: message.subarray(CURSOR_SHAPE_HEADER, CURSOR_SHAPE_HEADER + pixelLength),
  };
  return update;
}
