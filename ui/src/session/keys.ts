// Encoding of key presses into key-event messages: which Windows virtual-key code a key of the
// local keyboard stands for, and whether Windows would mark it extended.
import { MSG_KEY } from "./messages";

const KEY_RELEASED = 0x01;
const KEY_EXTENDED = 0x02;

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

// Keys a full keyboard has beyond the table above, by physical code. The engine names the
// system keys by their older codes on X ("OSLeft"), and keypad operators would otherwise send
// their characters' units, which are other keys on Windows ("-" is Insert, "." Delete).
const MORE_KEYS: ReadonlyMap<string, number> = new Map([
  ["OSLeft", 0x5b],
  ["OSRight", 0x5c],
  ["ContextMenu", 0x5d],
  ["NumpadMultiply", 0x6a],
  ["NumpadAdd", 0x6b],
  ["NumpadSubtract", 0x6d],
  ["NumpadDivide", 0x6f],
  ["IntlBackslash", 0xe2],
  ...Array.from({ length: 12 }, (_, i) => [`F${13 + i}`, 0x7c + i] as [string, number]),
]);

// The keypad with Num Lock off: its digit and decimal keys move and edit. The engine says so in
// the key value, except for the middle key, which it leaves unidentified.
const KEYPAD_NAVIGATION: ReadonlyMap<string, number> = new Map([
  ["Numpad0", 0x2d],
  ["Numpad1", 0x23],
  ["Numpad2", 0x28],
  ["Numpad3", 0x22],
  ["Numpad4", 0x25],
  ["Numpad5", 0x0c],
  ["Numpad6", 0x27],
  ["Numpad7", 0x24],
  ["Numpad8", 0x26],
  ["Numpad9", 0x21],
  ["NumpadDecimal", 0x2e],
]);

// Key values (what a key does under the current layout and lock state) that name a key rather
// than a character. A key the engine cannot place (code "Unidentified": AltGr, F13 and up on
// some keymaps) still comes with one. Most such values are also codes (Escape, F13, NumLock)
// and are read from the code tables; these are the ones that are not.
const NAMED_KEY_VALUES: ReadonlyMap<string, number> = new Map([
  ["Clear", 0x0c],
  ["Shift", 0x10],
  ["Control", 0x11],
  ["Alt", 0x12],
  ["AltGraph", 0x12],
  ["Meta", 0x5b],
  ["Super", 0x5b],
  ["OS", 0x5b],
]);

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
  // Windows tells these from the main Enter and Slash by the flag alone.
  "NumpadEnter",
  "NumpadDivide",
  "ContextMenu",
]);

const byCodeName = (name: string): number | undefined => KEY_TABLE.get(name) ?? MORE_KEYS.get(name);

const isCharacter = (key: string): boolean => key.length > 0 && [...key].length === 1;

// 0 when the key stands for nothing the remote machine knows (a media key, an empty value).
export function virtualKey(code: string, key: string): number {
  const byCode = byCodeName(code);
  if (byCode !== undefined) return byCode;
  if (isCharacter(key)) {
    // The decimal key's "." would be Delete on Windows; the keypad's digits send the digits.
    return code === "NumpadDecimal" ? 0x6e : key.charCodeAt(0);
  }
  return KEYPAD_NAVIGATION.get(code) ?? byCodeName(key) ?? NAMED_KEY_VALUES.get(key) ?? 0;
}

function keyMessage(vk: number, released: boolean, extended: boolean): Uint8Array {
  const msg = new Uint8Array(6);
  msg[0] = MSG_KEY;
  new DataView(msg.buffer).setUint16(1, vk, true);
  // Scan code (bytes 3-4) stays 0.
  msg[5] = (released ? KEY_RELEASED : 0) | (extended ? KEY_EXTENDED : 0);
  return msg;
}

export function encodeKey(code: string, key: string, released: boolean): Uint8Array {
  return keyMessage(virtualKey(code, key), released, EXTENDED_KEYS.has(code));
}

// AltGr, by its place (the right Alt key) or by what it does where the engine cannot place it
// (X's ISO_Level3_Shift arrives as the key value AltGraph with no code).
export function isAltGr(code: string, key: string): boolean {
  return code === "AltRight" || key === "AltGraph";
}

const VK_CONTROL = 0x11;
const VK_MENU = 0x12;

// The messages for one press or release. AltGr goes as a Windows keyboard reports it: left
// Control, then right Alt (Alt marked extended), let go in reverse. A plain Alt there would give
// a remote machine whose layout has AltGr a menu shortcut instead of the character.
export function encodeKeyStroke(code: string, key: string, released: boolean): Uint8Array[] {
  if (!isAltGr(code, key)) return [encodeKey(code, key, released)];
  const control = keyMessage(VK_CONTROL, released, false);
  const alt = keyMessage(VK_MENU, released, true);
  return released ? [alt, control] : [control, alt];
}
