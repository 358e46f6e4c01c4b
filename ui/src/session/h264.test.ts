import { describe, expect, it } from "vitest";
import { findSps, nalUnits, parseSps, splitAccessUnits } from "./h264";
import { readClip } from "./testing";

const hex = (s: string) => Uint8Array.from(s.match(/../g)!.map((b) => parseInt(b, 16)));

describe("NAL units of an access unit", () => {
  it("finds units after 3- and 4-byte start codes and trims trailing zeros", () => {
    const au = Uint8Array.from([0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 0, 1, 0x65, 0, 0, 3, 1, 9, 0]);
    const units = [...nalUnits(au)].map((n) => [n.type, Array.from(n.data)]);
    expect(units).toEqual([
      [7, [0x67, 1, 2]],
      [8, [0x68, 3]],
      [5, [0x65, 0, 0, 3, 1, 9]],
    ]);
  });

  it("yields nothing for bytes without a start code", () => {
    expect([...nalUnits(Uint8Array.from([1, 2, 3, 4, 0, 0]))]).toEqual([]);
  });
});

describe("sequence parameter set", () => {
  const cases = [
    { name: "High 1080p, cropped from 1088", sps: "67640028acd940780227e5c044000003000400000300503c60c658", want: { width: 1920, height: 1080, codec: "avc1.640028" } },
    { name: "Baseline 200x90, cropped", sps: "6742c00ad9034de593011000000300100000030140f1226480", want: { width: 200, height: 90, codec: "avc1.42c00a" } },
    { name: "High 4:4:4 64x48", sps: "67f4000a919b288f6022000003000200000300281e244b2c", want: { width: 64, height: 48, codec: "avc1.f4000a" } },
    { name: "High 4:2:2 322x242", sps: "677a000cbcd9415087888fc044000003000400000300503c50a658", want: { width: 322, height: 242, codec: "avc1.7a000c" } },
  ];
  for (const c of cases) it(c.name, () => expect(parseSps(hex(c.sps))).toEqual(c.want));

  it("throws on a truncated set", () => {
    expect(() => parseSps(hex("67640028acd9"))).toThrow(RangeError);
  });

  it("is found in the fixture's key frames only", () => {
    const units = splitAccessUnits(readClip());
    expect(units.map((u) => u.key)).toEqual([true, false, false, false, false, true, false, false, false, false, true, false]);
    for (const u of units) {
      const sps = findSps(u.data);
      if (u.key) expect(sps).toMatchObject({ width: 160, height: 120, codec: expect.stringMatching(/^avc1\.42/) });
      else expect(sps).toBeNull();
    }
  });
});
