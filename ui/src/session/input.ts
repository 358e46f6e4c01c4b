// Encoding of local mouse actions into mouse-event messages (keys: keys.ts).
import { MSG_MOUSE } from "./messages";
import { roundHalfUp } from "./rounding";

export const MOUSE_MOVE = 0;
export const MOUSE_DOWN = 1;
export const MOUSE_UP = 2;
export const MOUSE_WHEEL = 3;

export const MOVE_INTERVAL_MS = 8;
const WHEEL_NOTCH = 120;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp01 = (v: number): number => (v < 0 ? 0 : v > 1 ? 1 : v);

// Maps a viewport point onto 0..65535 across the box; points outside it go to its nearest edge.
export function normalise(clientX: number, clientY: number, box: Box): { x: number; y: number } {
  // A box of no size maps everything to its origin rather than to NaN.
  const relX = box.width > 0 ? clamp01((clientX - box.left) / box.width) : 0;
  const relY = box.height > 0 ? clamp01((clientY - box.top) / box.height) : 0;
  return { x: roundHalfUp(relX * 65535), y: roundHalfUp(relY * 65535) };
}

export function encodeMouse(x: number, y: number, button: number, kind: number, wheel = 0): Uint8Array {
  const msg = new Uint8Array(9);
  const dv = new DataView(msg.buffer);
  msg[0] = MSG_MOUSE;
  dv.setUint16(1, x, true);
  dv.setUint16(3, y, true);
  msg[5] = button;
  msg[6] = kind;
  dv.setInt16(7, wheel, true);
  return msg;
}

// One notch per engine wheel event; only the sign of the vertical movement counts.
export function wheelDelta(deltaY: number): number {
  if (deltaY < 0) return WHEEL_NOTCH;
  if (deltaY > 0) return -WHEEL_NOTCH;
  return 0;
}

// Lets a move through when at least 8 ms have passed since the last move let through.
export class MoveThrottle {
  private last = 0;

  admit(now: number): boolean {
    if (now - this.last < MOVE_INTERVAL_MS) return false;
    this.last = now;
    return true;
  }
}
