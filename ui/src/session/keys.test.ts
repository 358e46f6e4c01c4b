import { describe, expect, it } from "vitest";
import { EXTENDED_KEYS, KEY_TABLE, encodeKey, encodeKeyStroke, virtualKey } from "./keys";

describe("key messages", () => {
  it("lays out a key event in 6 bytes with release and extended bits", () => {
    const cases = [
      { code: "KeyA", key: "a", up: false, want: [0x05, 0x41, 0, 0, 0, 0] },
      { code: "KeyA", key: "a", up: true, want: [0x05, 0x41, 0, 0, 0, 1] },
      { code: "Pause", key: "Pause", up: false, want: [0x05, 0x13, 0, 0, 0, 2] },
      { code: "ArrowUp", key: "ArrowUp", up: true, want: [0x05, 0x26, 0, 0, 0, 3] },
      { code: "ControlRight", key: "Control", up: false, want: [0x05, 0x11, 0, 0, 0, 0] },
      { code: "AltLeft", key: "Alt", up: false, want: [0x05, 0x12, 0, 0, 0, 0] },
      { code: "ShiftRight", key: "Shift", up: false, want: [0x05, 0x10, 0, 0, 0, 0] },
      // Outside the table: UTF-16 unit of the key value's first character, 16 bits wide.
      { code: "IntlRo", key: "\u20ac", up: false, want: [0x05, 0xac, 0x20, 0, 0, 0] },
    ];
    for (const c of cases) expect(Array.from(encodeKey(c.code, c.key, c.up)), c.code).toEqual(c.want);
  });
});

// Each message as its virtual-key code and flags: "+" pressed, "-" released, "x" extended.
const spelled = (messages: Uint8Array[]) =>
  messages.map((m) => `${m[5] & 1 ? "-" : "+"}${m[1].toString(16).padStart(2, "0")}${m[5] & 2 ? "x" : ""}`);

describe("key strokes", () => {
  // However the engine names AltGr, the remote machine gets what a Windows keyboard sends for it.
  it.each([
    ["AltRight", "AltGraph", "the right Alt key under a layout with AltGr"],
    ["AltRight", "Alt", "the right Alt key under a layout without AltGr"],
    ["Unidentified", "AltGraph", "ISO_Level3_Shift on a key the engine cannot place"],
  ])("%s / %s (%s) is left Control and extended Alt, let go in reverse", (code, key) => {
    expect(spelled(encodeKeyStroke(code, key, false))).toEqual(["+11", "+12x"]);
    expect(spelled(encodeKeyStroke(code, key, true))).toEqual(["-12x", "-11"]);
  });

  it.each([
    ["AltLeft", "Alt", ["+12"]],
    ["ControlRight", "Control", ["+11"]],
    ["KeyQ", "@", ["+51"]],
    ["ArrowUp", "ArrowUp", ["+26x"]],
  ])("%s / %s is one message, as before", (code, key, want) => {
    expect(spelled(encodeKeyStroke(code, key, false))).toEqual(want);
  });
});

describe("key table", () => {
  const expected: [string, number][] = [
    ...Array.from({ length: 10 }, (_, i) => [`Digit${i}`, "0".charCodeAt(0) + i] as [string, number]),
    ...Array.from({ length: 26 }, (_, i) => [`Key${"ABCDEFGHIJKLMNOPQRSTUVWXYZ"[i]}`, 0x41 + i] as [string, number]),
    ...Array.from({ length: 12 }, (_, i) => [`F${i + 1}`, 0x70 + i] as [string, number]),
    ["Backspace", 0x08], ["Tab", 0x09], ["Enter", 0x0d], ["ShiftLeft", 0x10], ["ShiftRight", 0x10],
    ["ControlLeft", 0x11], ["ControlRight", 0x11], ["AltLeft", 0x12], ["AltRight", 0x12], ["Pause", 0x13],
    ["CapsLock", 0x14], ["Escape", 0x1b], ["Space", 0x20], ["PageUp", 0x21], ["PageDown", 0x22],
    ["End", 0x23], ["Home", 0x24], ["ArrowLeft", 0x25], ["ArrowUp", 0x26], ["ArrowRight", 0x27],
    ["ArrowDown", 0x28], ["PrintScreen", 0x2c], ["Insert", 0x2d], ["Delete", 0x2e], ["MetaLeft", 0x5b],
    ["MetaRight", 0x5c], ["NumLock", 0x90], ["ScrollLock", 0x91], ["Semicolon", 0xba], ["Equal", 0xbb],
    ["Comma", 0xbc], ["Minus", 0xbd], ["Period", 0xbe], ["Slash", 0xbf], ["Backquote", 0xc0],
    ["BracketLeft", 0xdb], ["Backslash", 0xdc], ["BracketRight", 0xdd], ["Quote", 0xde],
  ];

  it("holds exactly the 87 codes", () => {
    expect(expected).toHaveLength(87);
    expect(new Map(expected)).toEqual(KEY_TABLE);
  });

  it("maps every code, whatever the key value", () => {
    for (const [code, vk] of expected) expect(virtualKey(code, "whatever"), code).toBe(vk);
  });

  it("marks exactly the extended set", () => {
    const extended = ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Insert", "Delete", "Home", "End",
      "PageUp", "PageDown", "NumLock", "PrintScreen", "Pause"];
    // Beyond the table: keys Windows tells from their twins by the flag.
    const beyond = ["NumpadEnter", "NumpadDivide", "ContextMenu"];
    expect([...EXTENDED_KEYS].sort()).toEqual([...extended, ...beyond].sort());
    for (const [code] of expected) {
      expect((encodeKey(code, "", false)[5] & 2) !== 0, code).toBe(extended.includes(code));
    }
  });

  it("falls back to the character of the key value outside the table", () => {
    const cases = [
      ["Numpad5", "5", 0x35],
      ["Numpad0", "0", 0x30],
      ["IntlRo", "\\", 0x5c],
      ["Unidentified", "", 0],
      ["", "", 0],
    ] as const;
    for (const [code, key, vk] of cases) expect(virtualKey(code, key), `${code}/${key}`).toBe(vk);
  });
});

// What the engine (WebKitGTK 2.50.6) reports for real X key events sent with xdotool under
// Openbox: [keysym pressed, code, key value], the virtual-key code and the extended flag the
// remote machine should get for it.
describe("keys as the engine reports them under X", () => {
  const observed: [string, string, string, number, boolean][] = [
    ["Super_L", "OSLeft", "Super", 0x5b, false],
    ["Super_R", "OSRight", "Super", 0x5c, false],
    ["Menu", "ContextMenu", "ContextMenu", 0x5d, true],
    ["Control_R", "ControlRight", "Control", 0x11, false],
    ["Shift_R", "ShiftRight", "Shift", 0x10, false],
    ["Print", "PrintScreen", "PrintScreen", 0x2c, true],
    ["Pause", "Pause", "Pause", 0x13, true],
    ["Scroll_Lock", "ScrollLock", "ScrollLock", 0x91, false],
    ["Num_Lock", "NumLock", "NumLock", 0x90, true],
    ["Caps_Lock", "CapsLock", "CapsLock", 0x14, false],
    ["F13", "Unidentified", "F13", 0x7c, false],
    ["F14", "Unidentified", "F14", 0x7d, false],
    ["F20", "Unidentified", "F20", 0x83, false],
    // Num Lock off: the keypad moves and edits.
    ["KP_Left", "Numpad4", "ArrowLeft", 0x25, false],
    ["KP_Begin", "Numpad5", "Unidentified", 0x0c, false],
    ["KP_Insert", "Numpad0", "Insert", 0x2d, false],
    ["KP_Delete", "NumpadDecimal", "Delete", 0x2e, false],
    ["KP_Enter", "NumpadEnter", "Enter", 0x0d, true],
    ["KP_Add", "NumpadAdd", "+", 0x6b, false],
    ["KP_Subtract", "NumpadSubtract", "-", 0x6d, false],
    ["KP_Multiply", "NumpadMultiply", "*", 0x6a, false],
    ["KP_Divide", "NumpadDivide", "/", 0x6f, true],
    // Num Lock on: the same keys type digits.
    ["KP_4", "Numpad4", "4", 0x34, false],
    ["KP_5", "Numpad5", "5", 0x35, false],
    ["KP_0", "Numpad0", "0", 0x30, false],
    ["KP_Decimal", "NumpadDecimal", ".", 0x6e, false],
  ];

  it.each(observed)("%s (%s, %s)", (_keysym, code, key, vk, extended) => {
    const msg = encodeKey(code, key, false);
    expect(msg[1] | (msg[2] << 8)).toBe(vk);
    expect((msg[5] & 2) !== 0).toBe(extended);
  });

  it("gives 0 to a key that names nothing the remote machine knows", () => {
    // F24 on this keymap: neither code nor key value.
    expect(virtualKey("Unidentified", "Unidentified")).toBe(0);
    expect(virtualKey("AudioVolumeUp", "AudioVolumeUp")).toBe(0);
  });
});
