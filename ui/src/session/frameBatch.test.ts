import { describe, expect, it } from "vitest";
import { splitFrameBatch } from "./frameBatch";
import { frameRecords } from "../test/messages";

const bytes = (...values: number[]) => Uint8Array.from(values);

describe("get_frames records", () => {
  const cases: { name: string; input: Uint8Array; count: number; messages: number[][]; complete: boolean }[] = [
    { name: "no records", input: bytes(), count: 0, messages: [], complete: true },
    { name: "one record", input: frameRecords(bytes(1, 2, 3)), count: 1, messages: [[1, 2, 3]], complete: true },
    {
      name: "records in order, an empty one kept",
      input: frameRecords(bytes(2, 9), bytes(), bytes(3)),
      count: 3,
      messages: [[2, 9], [], [3]],
      complete: true,
    },
    {
      name: "a length that runs past the end keeps the records before it",
      input: Uint8Array.of(...frameRecords(bytes(1)), 5, 0, 0, 0, 7, 7),
      count: 2,
      messages: [[1]],
      complete: false,
    },
    {
      name: "a cut length prefix",
      input: Uint8Array.of(...frameRecords(bytes(1)), 1, 0),
      count: 2,
      messages: [[1]],
      complete: false,
    },
    {
      name: "a length with the top bit set is not negative",
      input: Uint8Array.of(0, 0, 0, 0x80, 1),
      count: 1,
      messages: [],
      complete: false,
    },
    { name: "fewer records than counted", input: frameRecords(bytes(1)), count: 2, messages: [[1]], complete: false },
    { name: "more records than counted", input: frameRecords(bytes(1), bytes(2)), count: 1, messages: [[1], [2]], complete: false },
  ];

  it.each(cases)("$name", ({ input, count, messages, complete }) => {
    const split = splitFrameBatch(input, count);
    expect(split.messages.map((m) => Array.from(m))).toEqual(messages);
    expect(split.complete).toBe(complete);
  });

  it("hands out views into the decoded buffer, not copies", () => {
    const input = frameRecords(bytes(1, 2), bytes(3)).subarray(0);
    const [first, second] = splitFrameBatch(input, 2).messages;
    expect(first.buffer).toBe(input.buffer);
    expect([first.byteOffset, second.byteOffset]).toEqual([4, 10]);
  });
});
