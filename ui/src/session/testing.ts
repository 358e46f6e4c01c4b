// Test helpers: the fixture clip and a splitter of an Annex B stream into access units.
/// <reference types="vite/client" />
import clipDataUrl from "./__fixtures__/clip.h264?url&inline";
import { decodeBase64 } from "./base64";
import { NAL_AUD, NAL_IDR, NAL_PPS, NAL_SEI, NAL_SLICE, NAL_SPS, nalUnits } from "./h264";

// 12 frames of 160x120 Baseline at 10 fps, a key frame every 5 (frames 0, 5 and 10), parameter
// sets in band before every key frame.
export function readClip(): Uint8Array {
  return decodeBase64(clipDataUrl.slice(clipDataUrl.indexOf(",") + 1));
}

export interface TestUnit {
  data: Uint8Array;
  key: boolean;
}

// A new access unit begins at an AUD, SEI or parameter set after a slice, or at a slice whose
// first_mb_in_slice is 0 (its first payload bit set) after a slice.
export function splitAccessUnits(stream: Uint8Array): TestUnit[] {
  const units: TestUnit[] = [];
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
      ([NAL_AUD, NAL_SEI, NAL_SPS, NAL_PPS].includes(nal.type) || (isSlice && (nal.data[1] & 0x80) !== 0));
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
