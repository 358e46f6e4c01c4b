import { describe, expect, it } from "vitest";
import { MoveThrottle, encodeMouse, normalise, wheelDelta } from "./input";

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

describe("mouse messages", () => {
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
