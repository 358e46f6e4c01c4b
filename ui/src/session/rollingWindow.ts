// Figures over the last five seconds, moved on once a second by a tick. Counting and keeping a
// sample only write into arrays made up front, so the picture path never allocates; the tick
// does the arithmetic.
import { roundHalfUp } from "./rounding";

export const WINDOW_TICKS = 5;
// Samples kept: five seconds at 200 pictures a second. Past that, the newest count.
export const SAMPLE_ROOM = 1024;

export interface WindowFigures {
  // Counted per second over the window, one decimal.
  perSecond: number;
  // Of the samples in the window (ms, unrounded); null when there were none.
  p50: number | null;
  p95: number | null;
}

// Nearest rank: the smallest of the first `count` sorted values with at least p% of them at or
// below it.
export function percentile(sorted: ArrayLike<number>, count: number, p: number): number | null {
  if (count === 0) return null;
  return sorted[Math.min(count, Math.max(1, Math.ceil((p / 100) * count))) - 1];
}

export class RollingWindow {
  // Everything counted and sampled so far.
  private counted = 0;
  private sampled = 0;
  private readonly samples: Float64Array;
  private readonly sorted: Float64Array;
  // The last ticks, in a ring: when each was and the totals then. Tick n sits at n % length,
  // so the current one and the one five before it are both kept.
  private readonly tickAt = new Float64Array(WINDOW_TICKS + 1);
  private readonly tickCounted = new Float64Array(WINDOW_TICKS + 1);
  private readonly tickSampled = new Float64Array(WINDOW_TICKS + 1);
  private ticks = 0;

  // start: when counting began, on the clock the ticks use. sampleRoom 0: counts only.
  constructor(start: number, sampleRoom = SAMPLE_ROOM) {
    this.samples = new Float64Array(sampleRoom);
    this.sorted = new Float64Array(sampleRoom);
    this.tickAt[0] = start;
  }

  count(amount = 1): void {
    this.counted += amount;
  }

  sample(value: number): void {
    if (this.samples.length === 0) return;
    this.samples[this.sampled % this.samples.length] = value;
    this.sampled += 1;
  }

  // When the window that the next tick closes begins.
  get from(): number {
    return this.tickAt[Math.max(0, this.ticks + 1 - WINDOW_TICKS) % this.tickAt.length];
  }

  // Closes one second: the figures of the window that ends now.
  tick(now: number): WindowFigures {
    const first = Math.max(0, this.ticks + 1 - WINDOW_TICKS) % this.tickAt.length;
    const elapsed = now - this.tickAt[first];
    const perSecond = elapsed > 0 ? roundHalfUp(((this.counted - this.tickCounted[first]) * 10000) / elapsed) / 10 : 0;
    const kept = Math.min(this.sampled - this.tickSampled[first], this.samples.length);
    for (let i = 0; i < kept; i++) this.sorted[i] = this.samples[(this.sampled - kept + i) % this.samples.length];
    const sorted = this.sorted.subarray(0, kept).sort();
    this.ticks += 1;
    const slot = this.ticks % this.tickAt.length;
    this.tickAt[slot] = now;
    this.tickCounted[slot] = this.counted;
    this.tickSampled[slot] = this.sampled;
    return { perSecond, p50: percentile(sorted, kept, 50), p95: percentile(sorted, kept, 95) };
  }
}
