import { describe, expect, it } from "vitest";
import { AudioPlacement, SETTLE_MS, type BlockTiming } from "./audioPlacement";

// 10 ms blocks at 48 kHz: block i sent at `first + 10 i` ms unless the case says otherwise.
const steady = (count: number, first: number, from = 0): BlockTiming[] =>
  Array.from({ length: count }, (_, i) => ({ frames: 480, sampleRate: 48000, sentMs: first + 10 * (from + i), gap: false }));

interface Case {
  name: string;
  blocks: BlockTiming[];
  // Where each block starts in the track (ms), and the track's length at the end (ms).
  starts: (i: number) => number;
  lengthMs: number;
  skipped?: number;
}

const cases: Case[] = [
  {
    name: "steady blocks follow each other from where the first was sent",
    // The first is sent at 60 ms, so it began at 50 ms: 50 ms of silence before it.
    blocks: steady(100, 60),
    starts: (i) => 50 + 10 * i,
    lengthMs: 1050,
  },
  {
    name: "steady blocks arriving in batches keep their sample count",
    // Eight blocks at a time, the first of each batch 63 ms late.
    blocks: steady(100, 60).map((b, i) => ({ ...b, sentMs: b.sentMs + (7 - (i % 8)) * 9 })),
    starts: (i) => 50 + 10 * i,
    lengthMs: 1050,
  },
  {
    name: "blocks arriving late in bursts after the start has settled make no silence",
    // From 1.5 s on, fifteen blocks at a time, handed over when the last of them is sent: the
    // first of each burst 140 ms late.
    blocks: steady(300, 60).map((b, i) => (i < 150 ? b : { ...b, sentMs: 60 + 10 * (i - (i % 15) + 14) })),
    starts: (i) => 50 + 10 * i,
    lengthMs: 3050,
  },
  {
    name: "a gap of lost blocks is kept as silence of its length",
    // Blocks 50-69 never came; the one after says so.
    blocks: [...steady(50, 60), ...steady(50, 60, 70).map((b, i) => ({ ...b, gap: i === 0 }))],
    starts: (i) => 50 + 10 * (i < 50 ? i : i + 20),
    lengthMs: 1250,
  },
  {
    name: "a gap nobody reported is found by arrival",
    blocks: [...steady(50, 60), ...steady(50, 60, 80)],
    starts: (i) => 50 + 10 * (i < 50 ? i : i + 30),
    lengthMs: 1350,
  },
  {
    name: "a reconnect after 3 s is kept as 3 s of silence, the first blocks of the new stream late in a batch",
    blocks: [
      ...steady(50, 60),
      ...steady(50, 3560).map((b, i) => ({ ...b, gap: i === 0, sentMs: i < 5 ? 3560 + 60 : b.sentMs })),
    ],
    starts: (i) => (i < 50 ? 50 + 10 * i : 3550 + 10 * (i - 50)),
    lengthMs: 4050,
  },
  {
    name: "a change of sample rate goes on without a gap",
    blocks: [
      ...steady(50, 60),
      ...Array.from({ length: 50 }, (_, i) => ({ frames: 441, sampleRate: 44100, sentMs: 560 + 10 * i, gap: false })),
    ],
    starts: (i) => 50 + 10 * i,
    lengthMs: 1050,
  },
  {
    name: "sound sent before the first picture is cut at the recording's start",
    blocks: steady(100, -15),
    // The first block began 25 ms before the recording: the first 25 ms of sound are left out.
    starts: (i) => Math.max(0, -25 + 10 * i),
    lengthMs: 975,
    skipped: 25 * 48,
  },
];

describe("audio placement in a recording", () => {
  it.each(cases)("$name", ({ blocks, starts, lengthMs, skipped = 0 }) => {
    const placement = new AudioPlacement<BlockTiming>(48000);
    const placed = [...blocks.flatMap((b) => placement.push(b)), ...placement.flush()];
    expect(placed.map((p) => p.block)).toEqual(blocks);
    let at = 0;
    placed.forEach((p, i) => {
      at += p.silence;
      expect(at / 48, `block ${i}`).toBeCloseTo(starts(i), 6);
      at += p.frames;
    });
    expect(placement.length / 48).toBeCloseTo(lengthMs, 6);
    expect(placed.reduce((n, p) => n + p.skip, 0)).toBe(skipped);
  });

  it("places steady blocks as they come once the start has settled", () => {
    const placement = new AudioPlacement<BlockTiming>(48000);
    const n = SETTLE_MS / 10;
    const counts = steady(n + 20, 60).map((b) => placement.push(b).length);
    // Nothing until blocks were sent over SETTLE_MS, then all of them, then one at a time.
    expect(counts.slice(0, n).every((c) => c === 0)).toBe(true);
    expect(counts[n]).toBe(n + 1);
    expect(counts.slice(n + 1).every((c) => c === 1)).toBe(true);
  });

  it("a pile of blocks that a stalled page takes at once does not settle the start", () => {
    const placement = new AudioPlacement<BlockTiming>(48000);
    // 50 ms steady, then 600 ms of blocks held up and handed over together, then steady again.
    const blocks = steady(200, 60).map((b, i) => (i >= 5 && i < 65 ? { ...b, sentMs: 60 + 650 } : b));
    const placed = [...blocks.flatMap((b) => placement.push(b)), ...placement.flush()];
    expect(placed.reduce((sum, p) => sum + p.silence, 0) / 48).toBeCloseTo(50, 6);
    expect(placement.length / 48).toBeCloseTo(2050, 6);
  });
});
