// Test helper: a raw Annex B stream (a fixture clip, an encoder's output) cut into the access
// units the agent would send one per message. The session itself never needs this: each
// message carries one access unit.
import { NAL_AUD, NAL_IDR, NAL_PPS, NAL_SEI, NAL_SLICE, NAL_SPS, nalUnits } from "../session/h264";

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
