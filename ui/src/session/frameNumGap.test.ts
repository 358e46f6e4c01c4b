import { describe, expect, it } from "vitest";
import { FrameNumTracker } from "./frameNumGap";
import { splitAccessUnits } from "../test/annexB";
import { readClip, readX264Clip } from "../test/clip";
import { HOSTILE_UNITS, MESSAGE_CAP, UnitWriter, codedPicture as picture } from "../test/h264Writer";

const gapsIn = (units: Uint8Array[]) => {
  const tracker = new FrameNumTracker();
  return units.flatMap((u, i) => (tracker.gapBefore(u) ? [i] : []));
};

describe("frame_num gaps", () => {
  const cases = [
    { name: "consecutive reference pictures", seq: "I0 P1 P2 P3", gaps: [] },
    { name: "non-reference pictures do not advance frame_num", seq: "I0 P1 b2 b2 P2 b3 P3", gaps: [] },
    { name: "a lost reference picture", seq: "I0 P1 P3 P4", gaps: [2] },
    { name: "a lost reference picture before non-reference ones", seq: "I0 P1 b3 b3 P3", gaps: [2, 3, 4] },
    { name: "a lost non-reference picture is harmless", seq: "I0 P1 P2 P3", gaps: [] },
    { name: "frame_num wraps at its width", seq: "I0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 P12 P13 P14 P15 P0 P1", gaps: [] },
    { name: "a gap across the wrap", seq: "I0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 P12 P13 P14 P15 P1", gaps: [16] },
    { name: "a loss of one less than a turn repeats frame_num", seq: "I0 P1 P2 P2", gaps: [3] },
    { name: "a key frame starts the count again", seq: "I0 P1 P5 I0 P1 P2", gaps: [2] },
    { name: "nothing is judged before the first key frame", seq: "P7 P9 I0 P1", gaps: [] },
  ];
  for (const c of cases) {
    it(c.name, () => expect(gapsIn(c.seq.split(" ").map((code) => picture(code)))).toEqual(c.gaps));
  }

  it.each([
    { seq: "I0 P1 P2 P3", missing: 0 },
    { seq: "I0 P1 P3 P4", missing: 1 },
    { seq: "I0 P1 b3 b3 P3 P7", missing: 4 },
    { seq: "I0 P1 P2 P3 P4 P5 P6 P7 P8 P9 P10 P11 P12 P13 P14 P15 P1", missing: 1 },
    { seq: "I0 P1 P2 P2", missing: 15 },
    { seq: "I0 P1 P5 I0 P1 P2 P4", missing: 4 },
  ])("counts the reference pictures missing from $seq: $missing", ({ seq, missing }) => {
    const tracker = new FrameNumTracker();
    for (const code of seq.split(" ")) tracker.gapBefore(picture(code));
    expect(tracker.missing).toBe(missing);
  });

  it("an encoder that may skip frame_num is not judged", () => {
    expect(gapsIn(["I0", "P1", "P5"].map((code) => picture(code, { gapsAllowed: true })))).toEqual([]);
  });

  it("in a stream of fields the second field of a pair repeats frame_num", () => {
    expect(gapsIn(["I0", "P1", "P1", "P2", "P2", "P4"].map((code) => picture(code, { fields: true })))).toEqual([5]);
  });

  it("a slice naming an unknown parameter set is not judged, and the count starts again after it", () => {
    const units = [picture("I0"), picture("P1"), picture("P5", { ppsId: 3 }), picture("P9"), picture("P10"), picture("P12")];
    expect(gapsIn(units)).toEqual([5]);
  });

  it("reads frame_num behind emulation-prevention bytes", () => {
    // A first_mb_in_slice with 22 leading zero bits puts 00 00 03 before frame_num 2.
    const unit = new UnitWriter().ue(2 ** 22).ue(5).ue(0).u(4, 2).u(8, 0).unit(0x61);
    expect(Array.from(unit.subarray(5, 8))).toEqual([0, 0, 3]);
    expect(gapsIn([picture("I0"), picture("P1"), unit])).toEqual([]);
    expect(gapsIn([picture("I0"), unit])).toEqual([1]);
  });

  it("never throws on bytes that are not H.264 and judges none of them", () => {
    const junk = [
      new Uint8Array(0),
      Uint8Array.from([0, 0, 1]),
      Uint8Array.from([0, 0, 1, 0x65]),
      Uint8Array.from([0, 0, 1, 0x41, 0, 0, 0, 0]),
      Uint8Array.from([0, 0, 1, 0x67, 0xff]),
      Uint8Array.from([0, 0, 1, 0x68]),
      Uint8Array.from({ length: 64 }, (_, i) => (i * 37) & 0xff),
    ];
    const tracker = new FrameNumTracker();
    tracker.gapBefore(picture("I0"));
    for (const bytes of junk) expect(tracker.gapBefore(bytes)).toBe(false);
  });

  // Each returns (the hot-path benchmark gives the time), judges nothing, and leaves the count
  // to start again at the next key frame.
  describe.each(HOSTILE_UNITS)("a hostile unit as large as a message: $name", ({ make }) => {
    it("is not judged, and the stream after it is", () => {
      const units = [picture("I0"), picture("P1"), make(MESSAGE_CAP), picture("P2"), picture("P3"), picture("I0"), picture("P1"), picture("P3")];
      expect(gapsIn(units)).toEqual([7]);
    });
  });

  it("sees no gap in our encoder's clip, key frame after key frame", () => {
    expect(gapsIn(splitAccessUnits(readClip()).map((u) => u.data))).toEqual([]);
  });

  describe("libx264 with several reference frames and B-references", () => {
    const units = splitAccessUnits(readX264Clip()).map((u) => u.data);
    const isReference = (au: Uint8Array) => {
      for (let i = 0; i + 3 < au.length; i++) {
        if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1 && [1, 5].includes(au[i + 3] & 0x1f)) return (au[i + 3] & 0x60) !== 0;
      }
      throw new Error("no slice");
    };

    it("the whole stream has none", () => {
      expect(units.length).toBe(40);
      expect(gapsIn(units)).toEqual([]);
    });

    it("losing any reference picture is noticed at the next picture; losing a non-reference one is not", () => {
      const references = units.map(isReference);
      expect(references.filter((r) => !r).length).toBeGreaterThan(3);
      for (let lost = 1; lost < units.length - 1; lost++) {
        const firstGap = gapsIn(units.filter((_, i) => i !== lost))[0] ?? null;
        expect({ lost, firstGap }).toEqual({ lost, firstGap: references[lost] ? lost : null });
      }
    });
  });
});
