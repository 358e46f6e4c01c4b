import { describe, expect, it } from "vitest";
import { findSps, findVideoFormat, nalUnits, parseSps, profileName, readSps } from "./h264";
import { splitAccessUnits } from "../test/annexB";
import { readClip, readX264Clip } from "../test/clip";
import { HOSTILE_UNITS, concat } from "../test/h264Writer";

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

describe("the stream's format, read at each key frame", () => {
  it("follows our encoder's clip into libx264's: another size and profile", () => {
    const units = splitAccessUnits(concat(readClip(), readX264Clip()));
    const formats = units.filter((u) => u.key).map((u) => findVideoFormat(u.data));
    const small = { width: 160, height: 120, profile: "Constrained Baseline", codec: "avc1.42c00a" };
    expect(formats).toEqual([small, small, small, { width: 64, height: 48, profile: "Main", codec: "avc1.4d400a" }]);
    expect(units.filter((u) => !u.key).map((u) => findVideoFormat(u.data))).toEqual(units.filter((u) => !u.key).map(() => null));
  });

  it("names the profiles by their usual names", () => {
    const cases: [string, string][] = [
      ["67640028acd940780227e5c044000003000400000300503c60c658", "High"],
      ["6742c00ad9034de593011000000300100000030140f1226480", "Constrained Baseline"],
      ["67f4000a919b288f6022000003000200000300281e244b2c", "High 4:4:4 Predictive"],
      ["677a000cbcd9415087888fc044000003000400000300503c50a658", "High 4:2:2"],
    ];
    for (const [sps, name] of cases) {
      const { profileIdc, constraintFlags, level } = readSps(hex(sps));
      expect(profileName(profileIdc, constraintFlags)).toBe(name);
      expect(level).toBe(parseInt(sps.slice(6, 8), 16));
    }
    expect([profileName(66, 0), profileName(77, 0x40), profileName(99, 0)]).toEqual(["Baseline", "Main", "Profile 99"]);
  });

  it("is unknown in junk, a truncated set and units made to cost time", () => {
    const junk = [
      new Uint8Array(0),
      Uint8Array.from([0, 0, 1, 0x67]),
      concat(Uint8Array.of(0, 0, 1), hex("67640028acd9")),
      Uint8Array.from({ length: 4096 }, (_, i) => (i * 37) & 0xff),
    ];
    for (const bytes of junk) expect(findVideoFormat(bytes)).toBeNull();
    // The hostile units' own sets, where one can be read, are 16x16.
    const hostile = HOSTILE_UNITS.map(({ name, make }) => [name, findVideoFormat(make(1 << 20))?.width ?? null]);
    expect(hostile).toEqual(HOSTILE_UNITS.map(({ name }) => [name, /^(parameter|sequence|picture|an SPS with)/.test(name) ? 16 : null]));
  });
});
