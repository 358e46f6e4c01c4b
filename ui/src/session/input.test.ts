import { describe, expect, it } from "vitest";
import {
  EXTENDED_KEYS,
  KEY_TABLE,
  MoveThrottle,
  encodeKey,
  encodeMouse,
  normalise,
  virtualKey,
  wheelDelta,
} from "./input";

const box = { left: 10, top: 20, width: 200, height: 100 };

describe("position normalisation", () => {
  const cases = [
    { name: "top-left corner", x: 10, y: 20, want: { x: 0, y: 0 } },
    { name: "centre (32767.5 rounds up)", x: 110, y: 70, want: { x: 32768, y: 32768 } },
    { name: "bottom-right edge", x: 210, y: 120, want: { x: 65535, y: 65535 } },
    { name: "outside, clamped low", x: -50, y: 0, want: { x: 0, y: 0 } },
    { name: "outside, clamped high", x: 999, y: 999, want: { x: 65535, y: 65535 } },
    { name: "quarter", x: 60, y: 45, want: { x: 16384, y: 16384 } }, // 16383.75
  ];
  for (const c of cases) it(c.name, () => expect(normalise(c.x, c.y, box)).toEqual(c.want));

  it("maps a box of no size to the origin", () => {
    expect(normalise(5, 5, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 0, y: 0 });
  });
});

describe("mouse and key messages", () => {
  it("lays out a mouse event little-endian in 9 bytes", () => {
    expect(Array.from(encodeMouse(0x1234, 0xfedc, 2, 1))).toEqual([0x04, 0x34, 0x12, 0xdc, 0xfe, 2, 1, 0, 0]);
    expect(Array.from(encodeMouse(65535, 0, 0, 3, -120))).toEqual([0x04, 0xff, 0xff, 0, 0, 0, 3, 0x88, 0xff]);
    expect(Array.from(encodeMouse(1, 2, 0, 3, 120))).toEqual([0x04, 1, 0, 2, 0, 0, 3, 120, 0]);
  });

  it("wheel: only the sign of the vertical delta counts", () => {
    const cases = [
      [-3, 120],
      [-100, 120],
      [0, 0],
      [1, -120],
      [250, -120],
    ];
    for (const [dy, want] of cases) expect(wheelDelta(dy), `deltaY ${dy}`).toBe(want);
  });

  it("lays out a key event in 6 bytes with release and extended bits", () => {
    const cases = [
      { code: "KeyA", key: "a", up: false, want: [0x05, 0x41, 0, 0, 0, 0] },
      { code: "KeyA", key: "a", up: true, want: [0x05, 0x41, 0, 0, 0, 1] },
      { code: "Pause", key: "Pause", up: false, want: [0x05, 0x13, 0, 0, 0, 2] },
      { code: "ArrowUp", key: "ArrowUp", up: true, want: [0x05, 0x26, 0, 0, 0, 3] },
      { code: "ControlRight", key: "Control", up: false, want: [0x05, 0x11, 0, 0, 0, 0] },
      { code: "AltRight", key: "AltGraph", up: false, want: [0x05, 0x12, 0, 0, 0, 0] },
      { code: "ShiftRight", key: "Shift", up: false, want: [0x05, 0x10, 0, 0, 0, 0] },
      // Outside the table: UTF-16 unit of the key value's first character, 16 bits wide.
      { code: "IntlRo", key: "\u20ac", up: false, want: [0x05, 0xac, 0x20, 0, 0, 0] },
    ];
    for (const c of cases) expect(Array.from(encodeKey(c.code, c.key, c.up)), c.code).toEqual(c.want);
  });
});

describe("move throttle", () => {
  it("drops moves within 8 ms of the last sent move; only sent moves restart it", () => {
    const t = new MoveThrottle();
    const steps = [
      [0, false], // the first moment is 0, as is the start: within 8 ms
      [8, true],
      [13, false], // 5 ms
      [16, true], // exactly 8 ms after the last sent move
      [24.9, true],
      [25, false],
      [32.8, false], // dropped moves do not restart the interval...
      [32.9, true], // ...so 8 ms after 24.9 it opens
    ] as const;
    for (const [at, want] of steps) expect(t.admit(at), `at ${at}`).toBe(want);
  });

  it("after a move sent at time 1000: 5 ms dropped, 8 and 9 ms sent", () => {
    for (const [dt, want] of [
      [5, false],
      [8, true],
      [9, true],
    ] as const) {
      const t = new MoveThrottle();
      expect(t.admit(1000)).toBe(true);
      expect(t.admit(1000 + dt), `${dt} ms`).toBe(want);
    }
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
    expect([...EXTENDED_KEYS].sort()).toEqual([...extended].sort());
    for (const [code] of expected) {
      expect((encodeKey(code, "", false)[5] & 2) !== 0, code).toBe(extended.includes(code));
    }
  });

  it("falls back to the key value outside the table", () => {
    const cases = [
      ["Numpad5", "5", 0x35],
      ["Numpad0", "0", 0x30],
      ["NumpadEnter", "Enter", 0x45],
      ["NumpadAdd", "+", 0x2b],
      ["Unidentified", "", 0],
      ["", "", 0],
    ] as const;
    for (const [code, key, vk] of cases) expect(virtualKey(code, key), `${code}/${key}`).toBe(vk);
  });
});
