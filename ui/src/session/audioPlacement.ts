// Where each audio block goes in a recording's sound track. Audio messages carry no time of
// their own, so a block follows the one before it by its sample count; only at the first block
// and after a gap (blocks reported lost, a new stream) is the track placed again by arrival,
// and the gap is kept as silence, never made up by moving later sound. Arrival is jittery
// (messages come in batches, a stalled page takes a pile at once), so a new start is taken as
// the earliest that the blocks sent over its first SETTLE_MS allow. Sound that comes late
// without a reported loss is a gap only if it stays late for all of SETTLE_MS: a batch or a
// stall ends with blocks on time again, lost blocks leave every later one late.

// Timing of one block: its length at its own rate, and when it was sent on the recording's
// clock (milliseconds from the first picture). A block is sent once its last sample is taken.
export interface BlockTiming {
  frames: number;
  sampleRate: number;
  sentMs: number;
  // Known loss just before it: dropped blocks, or a new stream.
  gap: boolean;
}

// A block's place, in frames of the track: silence to write before it, frames of its start to
// leave out (it began before the recording), and how long it is in the track.
export interface Placed<T> {
  block: T;
  silence: number;
  skip: number;
  frames: number;
}

export const SETTLE_MS = 1000;
// Sound this much later than the track's end for SETTLE_MS is taken as blocks lost on the way
// (a sender that fell behind skips at least 100 ms).
export const LOST_MS = 90;

interface Run<T> {
  blocks: T[];
  startMs: number;
  lengthMs: number;
  firstSentMs: number;
  // Blocks that came late with no loss reported: they follow the track unless they stay late.
  late: boolean;
}

export class AudioPlacement<T extends BlockTiming> {
  // Frames of the track written so far.
  private written = 0;
  private anchored = false;
  private run: Run<T> | null = null;
  // The part of a frame that block lengths at other rates leave over.
  private carry = 0;

  constructor(readonly trackRate: number) {}

  // The blocks whose place is now known, in order.
  push(block: T): Placed<T>[] {
    const lengthMs = (block.frames / block.sampleRate) * 1000;
    const startMs = block.sentMs - lengthMs;
    // A gap while a start is still settling: that run is placed as well as known, and this
    // block starts the next.
    const placed: Placed<T>[] = [];
    // A start still settling is placed when loss is reported or sound comes late; late sound
    // then waits to see whether it stays late.
    if (this.run && (block.gap || (!this.run.late && startMs - (this.run.startMs + this.run.lengthMs) > LOST_MS))) placed.push(...this.commit());
    if (this.run) {
      this.run.startMs = Math.min(this.run.startMs, startMs - this.run.lengthMs);
      this.run.blocks.push(block);
      this.run.lengthMs += lengthMs;
      // On time again: it was jitter, not loss.
      if (this.run.late && this.run.startMs - this.writtenMs <= LOST_MS) {
        placed.push(...this.commit());
        return placed;
      }
    } else if (!this.anchored || block.gap || startMs - this.writtenMs > LOST_MS) {
      const late = this.anchored && !block.gap;
      this.run = { blocks: [block], startMs, lengthMs, firstSentMs: block.sentMs, late };
    } else {
      placed.push(this.place(block, 0, 0));
      return placed;
    }
    if (block.sentMs - this.run.firstSentMs >= SETTLE_MS) placed.push(...this.commit());
    return placed;
  }

  // At the end: blocks still waiting for their start to settle, placed as well as known.
  flush(): Placed<T>[] {
    return this.run ? this.commit() : [];
  }

  // The track's length, in frames.
  get length(): number {
    return this.written;
  }

  private get writtenMs(): number {
    return (this.written / this.trackRate) * 1000;
  }

  private commit(): Placed<T>[] {
    const run = this.run!;
    this.run = null;
    const target = Math.round((run.startMs / 1000) * this.trackRate);
    // Only the first run can begin before what is written (before the first picture); a later
    // one that seems to overlap goes on where the track ends.
    let silence = Math.max(0, target - this.written);
    if (run.late && silence <= (LOST_MS / 1000) * this.trackRate) silence = 0;
    let skip = this.anchored ? 0 : Math.max(0, this.written - target);
    this.anchored = true;
    return run.blocks.map((block) => {
      const placed = this.place(block, silence, skip);
      skip -= placed.skip;
      silence = 0;
      return placed;
    });
  }

  private place(block: T, silence: number, skip: number): Placed<T> {
    const exact = (block.frames * this.trackRate) / block.sampleRate + this.carry;
    const whole = Math.floor(exact);
    this.carry = exact - whole;
    const skipped = Math.min(skip, whole);
    const frames = whole - skipped;
    this.written += silence + frames;
    return { block, silence, skip: skipped, frames };
  }
}
