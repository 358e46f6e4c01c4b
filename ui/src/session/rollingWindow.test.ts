import { describe, expect, it } from "vitest";
import { RollingWindow, SAMPLE_ROOM, percentile } from "./rollingWindow";

const range = (n: number, from = 1) => Array.from({ length: n }, (_, i) => from + i);

describe("percentile, nearest rank", () => {
  it.each([
    { values: [], p50: null, p95: null },
    { values: [7], p50: 7, p95: 7 },
    { values: [1, 2], p50: 1, p95: 2 },
    { values: range(20), p50: 10, p95: 19 },
    { values: range(100), p50: 50, p95: 95 },
    { values: range(101), p50: 51, p95: 96 },
  ])("of $values.length values: p50 $p50, p95 $p95", ({ values, p50, p95 }) => {
    expect([percentile(values, values.length, 50), percentile(values, values.length, 95)]).toEqual([p50, p95]);
  });
});

// Each second: how many events and which samples, then a tick; the figures of the last tick.
type Second = { count: number; samples?: number[]; at?: number };
function run(seconds: Second[], room?: number) {
  const w = new RollingWindow(0, room);
  let figures = null;
  seconds.forEach((s, i) => {
    w.count(s.count);
    for (const v of s.samples ?? []) w.sample(v);
    figures = w.tick(s.at ?? (i + 1) * 1000);
  });
  return figures;
}

describe("figures over the last five seconds", () => {
  const steady = (n: number, count: number, samples: number[] = []) => Array.from({ length: n }, () => ({ count, samples }));
  it.each([
    { why: "one second", seconds: steady(1, 30, [10, 20, 30]), want: { perSecond: 30, p50: 20, p95: 30 } },
    { why: "fewer than five seconds: over the time since the start", seconds: steady(3, 29), want: { perSecond: 29, p50: null, p95: null } },
    {
      why: "a quiet second in the window",
      seconds: [...steady(4, 30), { count: 0 }],
      want: { perSecond: 24, p50: null, p95: null },
    },
    {
      why: "only the last five seconds count, their samples too",
      seconds: [{ count: 300, samples: [1000] }, ...steady(5, 30, [5, 6])],
      want: { perSecond: 30, p50: 5, p95: 6 },
    },
    {
      why: "a tick late by half a second stretches the window",
      seconds: [...steady(4, 30), { count: 45, at: 5500 }],
      want: { perSecond: 30, p50: null, p95: null },
    },
    { why: "one decimal, halves upward", seconds: [{ count: 61, at: 800 }], want: { perSecond: 76.3, p50: null, p95: null } },
    { why: "a tick at the start counts nothing", seconds: [{ count: 5, at: 0 }], want: { perSecond: 0, p50: null, p95: null } },
    {
      why: "past its room the window keeps the newest samples",
      seconds: [{ count: SAMPLE_ROOM + 10, samples: [...Array(10).fill(9999), ...range(SAMPLE_ROOM)] }],
      want: { perSecond: SAMPLE_ROOM + 10, p50: SAMPLE_ROOM / 2, p95: Math.ceil(SAMPLE_ROOM * 0.95) },
    },
  ])("$why", ({ seconds, want }) => {
    expect(run(seconds)).toEqual(want);
  });

  it("counts without samples when it has no room for them", () => {
    expect(run(steady(6, 250_000, [1, 2, 3]), 0)).toEqual({ perSecond: 250_000, p50: null, p95: null });
  });

  it("tells where the window that the next tick closes begins", () => {
    const w = new RollingWindow(100);
    const froms = range(7).map((i) => {
      const from = w.from;
      w.tick(100 + i * 1000);
      return from;
    });
    expect(froms).toEqual([100, 100, 100, 100, 100, 1100, 2100]);
  });
});
