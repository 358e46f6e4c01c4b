// Just enough H.264 bit-stream reading to describe a recording: where the NAL units of an
// Annex B access unit lie, where access units begin in a byte stream, and the picture size,
// codec string and slice-header layout a sequence parameter set gives. Pure byte work, usable
// outside the page.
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

export interface SequenceParameters extends SpsInfo, SliceParameters {}

// Reads a sequence parameter set NAL unit (header byte included). Throws on a truncated one.
export function parseSps(nal: Uint8Array): SpsInfo {
  const { width, height, codec } = readSps(nal);
  return { width, height, codec };
}

// Every field of a sequence parameter set this program uses. Throws on a truncated one.
export function readSps(nal: Uint8Array): SequenceParameters {
  const r = new BitReader(rbsp(nal.subarray(1)));
  const profile = r.bits(8);
  const constraints = r.bits(8);
  const level = r.bits(8);
  const spsId = r.ue();
  let chromaFormat = 1;
  let separateColourPlanes = false;
  if (HIGH_PROFILES.has(profile)) {
    chromaFormat = r.ue();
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
  const pocType = r.ue();
  if (pocType === 0) {
    r.ue(); // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType === 1) {
    r.bit(); // delta_pic_order_always_zero_flag
    r.se(); // offset_for_non_ref_pic
    r.se(); // offset_for_top_to_bottom_field
    const cycle = r.ue();
    for (let i = 0; i < cycle; i++) r.se();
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
  const hex = (v: number) => v.toString(16).padStart(2, "0");
  const codec = `avc1.${hex(profile)}${hex(constraints)}${hex(level)}`;
  return { width, height, codec, spsId, log2MaxFrameNum, gapsAllowed, separateColourPlanes, frameMbsOnly: frameMbsOnly === 1 };
}

// The size and codec of the first sequence parameter set in an access unit, if it has one.
export function findSps(au: Uint8Array): SpsInfo | null {
  for (const nal of nalUnits(au)) if (nal.type === NAL_SPS) return parseSps(nal.data);
  return null;
}

export interface AnnexBUnit {
  // The access unit with its start codes, a view into the stream.
  data: Uint8Array;
  // It holds an IDR slice.
  key: boolean;
}

// A new access unit begins at an AUD, SEI or parameter set after a slice, or at a slice whose
// first_mb_in_slice is 0 (its first payload bit set) after a slice.
export function splitAccessUnits(stream: Uint8Array): AnnexBUnit[] {
  const units: AnnexBUnit[] = [];
  let start = -1;
  let sawSlice = false;
  let key = false;
  for (const nal of nalUnits(stream)) {
    const offset = nal.data.byteOffset - stream.byteOffset;
    // Include the start code (3 or 4 bytes) in the unit that this NAL opens.
    const codeStart = offset >= 4 && stream[offset - 4] === 0 ? offset - 4 : offset - 3;
    const isSlice = nal.type === NAL_SLICE || nal.type === NAL_IDR;
    const opens =
      sawSlice &&
      (nal.type === NAL_AUD ||
        nal.type === NAL_SEI ||
        nal.type === NAL_SPS ||
        nal.type === NAL_PPS ||
        (isSlice && (nal.data[1] & 0x80) !== 0));
    if (start < 0) start = codeStart;
    if (opens) {
      units.push({ data: stream.subarray(start, codeStart), key });
      start = codeStart;
      sawSlice = false;
      key = false;
    }
    if (isSlice) sawSlice = true;
    if (nal.type === NAL_IDR) key = true;
  }
  if (start >= 0) units.push({ data: stream.subarray(start), key });
  return units;
}
