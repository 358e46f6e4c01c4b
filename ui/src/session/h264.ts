// Just enough H.264 bit-stream reading to describe a stream and a recording: where the NAL units
// of an Annex B access unit lie, where access units begin in a byte stream, and the picture size,
// profile, codec string and slice-header layout a sequence parameter set gives. Pure byte work,
// usable outside the page.
import { BitReader, rbsp } from "./h264Bits";

// The decoder's configuration: Constrained Baseline, level 3.1, parameter sets in band.
export const H264_CODEC = "avc1.42001f";

export const NAL_SLICE = 1;
export const NAL_IDR = 5;
export const NAL_SEI = 6;
export const NAL_SPS = 7;
export const NAL_PPS = 8;
export const NAL_AUD = 9;

export interface NalUnit {
  type: number;
  // The unit without its start code, a view into the access unit.
  data: Uint8Array;
}

// Units between 00 00 01 start codes (a leading 00 of a 4-byte code is dropped with it).
export function* nalUnits(au: Uint8Array): Generator<NalUnit> {
  const n = au.length;
  let start = -1;
  let i = 0;
  while (i + 2 < n) {
    if (au[i + 2] > 1) {
      i += 3;
    } else if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1) {
      if (start >= 0) yield unit(au, start, i);
      start = i + 3;
      i += 3;
    } else {
      i += 1;
    }
  }
  if (start >= 0 && start < n) yield unit(au, start, n);
}

function unit(au: Uint8Array, start: number, end: number): NalUnit {
  // Trailing zero bytes belong to the next start code (or are padding).
  while (end > start && au[end - 1] === 0) end--;
  return { type: au[start] & 0x1f, data: au.subarray(start, end) };
}

const HIGH_PROFILES = new Set([100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135]);

// What a stream's pictures are, as its sequence parameter set names them.
export interface VideoFormat {
  width: number;
  height: number;
  // A short name: "Constrained Baseline", "Main", "High"...
  profile: string;
  // The codec string it names, as "avc1.42001f".
  codec: string;
}

export interface SpsInfo {
  width: number;
  height: number;
  // RFC 6381 form, e.g. "avc1.42c01e".
  codec: string;
}

// What a slice header needs from its sequence parameter set to be read and followed.
export interface SliceParameters {
  spsId: number;
  // Bits of frame_num in a slice header.
  log2MaxFrameNum: number;
  // The encoder may skip frame_num values on purpose.
  gapsAllowed: boolean;
  // A slice header carries colour_plane_id before frame_num.
  separateColourPlanes: boolean;
  // Only frames, no fields.
  frameMbsOnly: boolean;
}

export interface SequenceParameters extends SpsInfo, SliceParameters {
  profileIdc: number;
  // constraint_set0_flag in the top bit.
  constraintFlags: number;
  level: number;
}

// The bytes of a sequence parameter set that are read: the fields used here end long before in
// any real set, however large its scaling lists; a hostile set costs no more than this.
const SPS_READ_BYTES = 4096;

// Reads a sequence parameter set NAL unit (header byte included). Throws on a truncated one.
export function parseSps(nal: Uint8Array): SpsInfo {
  const { width, height, codec } = readSps(nal);
  return { width, height, codec };
}

// Every field of a sequence parameter set this program uses. Throws on a truncated or
// malformed one.
export function readSps(nal: Uint8Array): SequenceParameters {
  const r = new BitReader(rbsp(nal.subarray(1, 1 + SPS_READ_BYTES)));
  const malformed = () => new RangeError("malformed H.264 sequence parameter set");
  const profileIdc = r.bits(8);
  const constraintFlags = r.bits(8);
  const level = r.bits(8);
  const spsId = r.ue();
  let chromaFormat = 1;
  let separateColourPlanes = false;
  if (HIGH_PROFILES.has(profileIdc)) {
    chromaFormat = r.ue();
    if (chromaFormat > 3) throw malformed();
    if (chromaFormat === 3) separateColourPlanes = r.bit() === 1;
    r.ue(); // bit_depth_luma_minus8
    r.ue(); // bit_depth_chroma_minus8
    r.bit(); // qpprime_y_zero_transform_bypass_flag
    if (r.bit()) {
      const lists = chromaFormat === 3 ? 12 : 8;
      for (let i = 0; i < lists; i++) {
        if (!r.bit()) continue;
        const size = i < 6 ? 16 : 64;
        let last = 8;
        let next = 8;
        for (let j = 0; j < size && next !== 0; j++) {
          next = (last + r.se() + 256) % 256;
          if (next !== 0) last = next;
        }
      }
    }
  }
  const log2MaxFrameNum = r.ue() + 4;
  if (log2MaxFrameNum > 16) throw malformed();
  const pocType = r.ue();
  if (pocType === 0) {
    r.ue(); // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType === 1) {
    r.bit(); // delta_pic_order_always_zero_flag
    r.se(); // offset_for_non_ref_pic
    r.se(); // offset_for_top_to_bottom_field
    const cycle = r.ue();
    if (cycle > 255) throw malformed();
    for (let i = 0; i < cycle; i++) r.se();
  } else if (pocType !== 2) {
    throw malformed();
  }
  r.ue(); // max_num_ref_frames
  const gapsAllowed = r.bit() === 1;
  const widthMbs = r.ue() + 1;
  const heightMapUnits = r.ue() + 1;
  const frameMbsOnly = r.bit();
  if (!frameMbsOnly) r.bit(); // mb_adaptive_frame_field_flag
  r.bit(); // direct_8x8_inference_flag
  let crop = [0, 0, 0, 0];
  if (r.bit()) crop = [r.ue(), r.ue(), r.ue(), r.ue()];

  const monochrome = chromaFormat === 0 || separateColourPlanes;
  const subWidth = monochrome || chromaFormat === 3 ? 1 : 2;
  const subHeight = monochrome || chromaFormat !== 1 ? 1 : 2;
  const cropUnitX = subWidth;
  const cropUnitY = subHeight * (2 - frameMbsOnly);
  const width = widthMbs * 16 - cropUnitX * (crop[0] + crop[1]);
  const height = (2 - frameMbsOnly) * heightMapUnits * 16 - cropUnitY * (crop[2] + crop[3]);
  if (width <= 0 || height <= 0) throw malformed();
  const hex = (v: number) => v.toString(16).padStart(2, "0");
  const codec = `avc1.${hex(profileIdc)}${hex(constraintFlags)}${hex(level)}`;
  return {
    width,
    height,
    codec,
    profileIdc,
    constraintFlags,
    level,
    spsId,
    log2MaxFrameNum,
    gapsAllowed,
    separateColourPlanes,
    frameMbsOnly: frameMbsOnly === 1,
  };
}

const PROFILE_NAMES = new Map([
  [66, "Baseline"],
  [77, "Main"],
  [88, "Extended"],
  [100, "High"],
  [110, "High 10"],
  [122, "High 4:2:2"],
  [244, "High 4:4:4 Predictive"],
  [44, "CAVLC 4:4:4 Intra"],
]);

// The profile's usual short name; constraint_set1 makes Baseline "Constrained Baseline".
export function profileName(profileIdc: number, constraintFlags: number): string {
  if (profileIdc === 66 && constraintFlags & 0x40) return "Constrained Baseline";
  return PROFILE_NAMES.get(profileIdc) ?? `Profile ${profileIdc}`;
}

// Bounds on what is read of an access unit before its first slice. Parameter sets, SEI and
// delimiters take a few hundred bytes and a handful of units in any real stream; past these
// the head is not read any further, so a hostile unit costs no more than them.
export const HEAD_SCAN_BYTES = 64 * 1024;
export const HEAD_UNITS = 16;

// The index just past the next 00 00 01 start code at or after `from` and before `limit`, or -1.
function nextStartCode(au: Uint8Array, from: number, limit: number): number {
  for (let i = from; i + 2 < limit; i++) {
    if (au[i + 2] > 1) i += 2;
    else if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1) return i + 3;
  }
  return -1;
}

// Visits the NAL units before the first slice of the access unit that begins at `from` in `au`
// (each a view from its header byte to the next start code or the bound) and returns where that
// slice starts, or -1 when no slice begins within the bounds.
export function walkHead(au: Uint8Array, visit: (type: number, unit: Uint8Array) => void, from = 0): number {
  const limit = Math.min(au.length, from + HEAD_SCAN_BYTES);
  let start = nextStartCode(au, from, limit);
  for (let units = 0; start >= 0 && start < limit && units < HEAD_UNITS; units++) {
    const type = au[start] & 0x1f;
    if (type === NAL_SLICE || type === NAL_IDR) return start;
    const next = nextStartCode(au, start, limit);
    visit(type, au.subarray(start, next < 0 ? limit : next - 3));
    start = next;
  }
  return -1;
}

// The first sequence parameter set before the first slice of an access unit, if it has one
// there that can be read.
export function findSequenceParameters(au: Uint8Array): SequenceParameters | null {
  let found: SequenceParameters | null = null;
  walkHead(au, (type, unit) => {
    if (type !== NAL_SPS || found) return;
    try {
      found = readSps(unit);
    } catch {
      // Unreadable: as if it were not there.
    }
  });
  return found;
}

// The picture size and profile an access unit's sequence parameter set names, if it has one.
export function findVideoFormat(au: Uint8Array): VideoFormat | null {
  const sps = findSequenceParameters(au);
  return sps && { width: sps.width, height: sps.height, profile: profileName(sps.profileIdc, sps.constraintFlags), codec: sps.codec };
}

export const sameVideoFormat = (a: VideoFormat | null, b: VideoFormat | null): boolean =>
  a === b || (a !== null && b !== null && a.width === b.width && a.height === b.height && a.profile === b.profile && a.codec === b.codec);

// The size and codec of the first sequence parameter set in an access unit, if it has one.
export function findSps(au: Uint8Array): SpsInfo | null {
  for (const nal of nalUnits(au)) if (nal.type === NAL_SPS) return parseSps(nal.data);
  return null;
}
