// Encoding of local mouse and keyboard actions into the mouse-event and key-event messages.
import { MSG_KEY, MSG_MOUSE } from "./messages";
import { roundHalfUp } from "./rounding";

export const MOUSE_MOVE = 0;
export const MOUSE_DOWN = 1;
export const MOUSE_UP = 2;
export const MOUSE_WHEEL = 3;

export const MOVE_INTERVAL_MS = 8;
const WHEEL_NOTCH = 120;
const KEY_RELEASED = 0x01;
const KEY_EXTENDED = 0x02;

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

// Physical key code -> Windows virtual-key code.
export const KEY_TABLE: ReadonlyMap<string, number> = (() => {
  const table = new Map<string, number>();
  for (let i = 0; i <= 9; i++) table.set(`Digit${i}`, 0x30 + i);
  for (let i = 0; i < 26; i++) table.set(`Key${String.fromCharCode(65 + i)}`, 0x41 + i);
  for (let i = 1; i <= 12; i++) table.set(`F${i}`, 0x70 + i - 1);
  const named: [string, number][] = [
    ["Backspace", 0x08],
    ["Tab", 0x09],
    ["Enter", 0x0d],
    ["ShiftLeft", 0x10],
    ["ShiftRight", 0x10],
    ["ControlLeft", 0x11],
    ["ControlRight", 0x11],
    ["AltLeft", 0x12],
    ["AltRight", 0x12],
    ["Pause", 0x13],
    ["CapsLock", 0x14],
    ["Escape", 0x1b],
    ["Space", 0x20],
    ["PageUp", 0x21],
    ["PageDown", 0x22],
    ["End", 0x23],
    ["Home", 0x24],
    ["ArrowLeft", 0x25],
    ["ArrowUp", 0x26],
    ["ArrowRight", 0x27],
    ["ArrowDown", 0x28],
    ["PrintScreen", 0x2c],
    ["Insert", 0x2d],
    ["Delete", 0x2e],
    ["MetaLeft", 0x5b],
    ["MetaRight", 0x5c],
    ["NumLock", 0x90],
    ["ScrollLock", 0x91],
    ["Semicolon", 0xba],
    ["Equal", 0xbb],
    ["Comma", 0xbc],
    ["Minus", 0xbd],
    ["Period", 0xbe],
    ["Slash", 0xbf],
    ["Backquote", 0xc0],
    ["BracketLeft", 0xdb],
    ["Backslash", 0xdc],
    ["BracketRight", 0xdd],
    ["Quote", 0xde],
  ];
  for (const [code, vk] of named) table.set(code, vk);
  return table;
})();

export const EXTENDED_KEYS: ReadonlySet<string> = new Set([
  "ArrowUp",
  "ArrowDown",
  "ArrowLeft",
  "ArrowRight",
  "Insert",
  "Delete",
  "Home",
  "End",
  "PageUp",
  "PageDown",
  "NumLock",
  "PrintScreen",
  "Pause",
]);

// Keys outside the table (the numeric keypad, for one) send the UTF-16 unit of their key value.
export function virtualKey(code: string, key: string): number {
  return KEY_TABLE.get(code) ?? (key.length > 0 ? key.charCodeAt(0) : 0);
}

export function encodeKey(code: string, key: string, released: boolean): Uint8Array {
  const msg = new Uint8Array(6);
  msg[0] = MSG_KEY;
  new DataView(msg.buffer).setUint16(1, virtualKey(code, key), true);
  // Scan code (bytes 3-4) stays 0.
  msg[5] = (released ? KEY_RELEASED : 0) | (EXTENDED_KEYS.has(code) ? KEY_EXTENDED : 0);
  return msg;
}
