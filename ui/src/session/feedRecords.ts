// Reads the stream's push path: a body of records, each a 4-byte little-endian length of what
// follows, a kind byte, then the kind's bytes. The body comes in chunks cut anywhere; a message
// that lies within one chunk is handed over as a view into it, one cut by a chunk's end is put
// together in a buffer of its own.

export const FEED_MESSAGE = 1;
export const FEED_DROPS = 2;
// Before a message: when it reached the backend, was queued and was handed to the page.
export const FEED_STAMP_BYTES = 24;
const LENGTH_BYTES = 4;
const KIND_BYTES = 1;

export interface FeedSink {
  message(bytes: Uint8Array): void;
  // The backend's totals of dropped messages for this stream.
  drops(video: number, audio: number): void;
}

const u32 = (b: Uint8Array, at: number) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) + b[at + 3] * 0x1000000;
const u64 = (b: Uint8Array, at: number) => u32(b, at) + u32(b, at + 4) * 0x100000000;

// The backend's stamps of a message that push handed over, in ms since the epoch: when it
// reached the backend, was queued and was handed to the page. They lie just before the message in
// the same buffer. Read by the frame-rate benchmark; the session itself does not need them.
export function feedStamps(message: Uint8Array): [number, number, number] {
  const stamps = new Uint8Array(message.buffer, message.byteOffset - FEED_STAMP_BYTES, FEED_STAMP_BYTES);
  return [u64(stamps, 0) / 1000, u64(stamps, 8) / 1000, u64(stamps, 16) / 1000];
}

export class FeedRecords {
  // The start of a record cut by a chunk's end: its length's bytes, then the record itself.
  private head = new Uint8Array(LENGTH_BYTES);
  private headFill = 0;
  private held: Uint8Array | null = null;
  private heldFill = 0;

  // Whether the bytes so far end inside a record.
  get partial(): boolean {
    return this.headFill > 0 || this.held !== null;
  }

  push(chunk: Uint8Array, sink: FeedSink): void {
    let at = this.finishHeld(chunk, sink);
    const end = chunk.length;
    while (at < end) {
      if (end - at < LENGTH_BYTES) {
        this.head.set(chunk.subarray(at));
        this.headFill = end - at;
        return;
      }
      const length = u32(chunk, at);
      const start = at + LENGTH_BYTES;
      if (length > end - start) {
        this.held = new Uint8Array(length);
        this.held.set(chunk.subarray(start));
        this.heldFill = end - start;
        return;
      }
      this.emit(chunk, start, start + length, sink);
      at = start + length;
    }
  }

  // Completes a record cut by the last chunk's end; returns where the rest of `chunk` begins.
  private finishHeld(chunk: Uint8Array, sink: FeedSink): number {
    let at = 0;
    if (this.headFill > 0) {
      const take = Math.min(LENGTH_BYTES - this.headFill, chunk.length);
      this.head.set(chunk.subarray(0, take), this.headFill);
      this.headFill += take;
      at = take;
      if (this.headFill < LENGTH_BYTES) return at;
      this.headFill = 0;
      this.held = new Uint8Array(u32(this.head, 0));
      this.heldFill = 0;
    }
    const held = this.held;
    if (!held) return at;
    const take = Math.min(held.length - this.heldFill, chunk.length - at);
    held.set(chunk.subarray(at, at + take), this.heldFill);
    this.heldFill += take;
    if (this.heldFill < held.length) return chunk.length;
    this.held = null;
    this.emit(held, 0, held.length, sink);
    return at + take;
  }

  private emit(bytes: Uint8Array, start: number, end: number, sink: FeedSink): void {
    if (end - start < KIND_BYTES) return;
    const kind = bytes[start];
    const body = start + KIND_BYTES;
    if (kind === FEED_MESSAGE && end - body >= FEED_STAMP_BYTES) sink.message(bytes.subarray(body + FEED_STAMP_BYTES, end));
    else if (kind === FEED_DROPS && end - body >= 16) sink.drops(u64(bytes, body), u64(bytes, body + 8));
  }
}
