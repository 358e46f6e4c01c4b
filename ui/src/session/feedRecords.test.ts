import { describe, expect, it } from "vitest";
import { concat } from "../test/h264Writer";
import { FEED_DROPS, FEED_MESSAGE, FEED_STAMP_BYTES, FeedRecords, feedStamps } from "./feedRecords";

function record(kind: number, body: Uint8Array): Uint8Array {
  const out = new Uint8Array(5 + body.length);
  new DataView(out.buffer).setUint32(0, body.length + 1, true);
  out[4] = kind;
  out.set(body, 5);
  return out;
}

const message = (bytes: number[]) => record(FEED_MESSAGE, new Uint8Array([...new Array(FEED_STAMP_BYTES).fill(9), ...bytes]));

function drops(video: number, audio: number): Uint8Array {
  const body = new Uint8Array(16);
  const view = new DataView(body.buffer);
  view.setBigUint64(0, BigInt(video), true);
  view.setBigUint64(8, BigInt(audio), true);
  return record(FEED_DROPS, body);
}

// What a body yields when it comes in the given chunks: messages and drop totals, in order.
function read(chunks: Uint8Array[]): { seen: string[]; partial: boolean } {
  const records = new FeedRecords();
  const seen: string[] = [];
  for (const chunk of chunks) {
    records.push(chunk, {
      message: (bytes) => seen.push(`m${Array.from(bytes).join(",")}`),
      drops: (video, audio) => seen.push(`d${video}/${audio}`),
    });
  }
  return { seen, partial: records.partial };
}

const body = concat(message([1, 2, 3]), drops(5, 2 ** 33 + 7), message([]), message([4]), record(77, new Uint8Array([1])), message([5, 6]));
const expected = ["m1,2,3", `d5/${2 ** 33 + 7}`, "m", "m4", "m5,6"];

describe("FeedRecords", () => {
  it("reads every record in order however the body is cut into chunks", () => {
    expect(read([body])).toEqual({ seen: expected, partial: false });
    for (let cut = 1; cut < body.length; cut++) {
      expect(read([body.subarray(0, cut), body.subarray(cut)]), `cut at ${cut}`).toEqual({ seen: expected, partial: false });
    }
    const bytes = Array.from(body, (b) => new Uint8Array([b]));
    expect(read(bytes)).toEqual({ seen: expected, partial: false });
  });

  it("hands a message within one chunk over as a view into it, not a copy", () => {
    const records = new FeedRecords();
    const views: Uint8Array[] = [];
    records.push(body, { message: (bytes) => views.push(bytes), drops: () => {} });
    expect(views[0].buffer).toBe(body.buffer);
  });

  it("keeps the backend's stamps readable before each message, whole or put together", () => {
    const stamps = new Uint8Array(FEED_STAMP_BYTES);
    const view = new DataView(stamps.buffer);
    [1_700_000_000_123_456n, 2n ** 40n + 1000n, 7000n].forEach((us, i) => view.setBigUint64(8 * i, us, true));
    const one = record(FEED_MESSAGE, concat(stamps, Uint8Array.of(1, 2)));
    for (const chunks of [[one], [one.subarray(0, 9), one.subarray(9)]]) {
      const read: number[][] = [];
      const records = new FeedRecords();
      for (const chunk of chunks) records.push(chunk, { message: (m) => read.push(feedStamps(m)), drops: () => {} });
      expect(read).toEqual([[1_700_000_000_123.456, (2 ** 40 + 1000) / 1000, 7]]);
    }
  });

  it("says when the body ends inside a record", () => {
    for (const cut of [2, 4, 5, 20]) expect(read([body.subarray(0, cut)]).partial, `cut at ${cut}`).toBe(true);
  });
});
