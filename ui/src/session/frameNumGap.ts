// Notices reference pictures that never arrived, whatever lost them: every reference picture
// advances frame_num by one, so a slice whose frame_num skips ahead follows a gap the decoder
// would fill with guesses. Reads only the first bytes of the first slice of an access unit and
// the parameter sets before it.
import { BitReader, rbsp, rbspInto } from "./h264Bits";
import { NAL_IDR, NAL_PPS, NAL_SLICE, NAL_SPS, readSps, type SliceParameters } from "./h264";

// Room for a slice header up to frame_num (three Exp-Golomb fields, a plane id and at most 16
// bits), with emulation-prevention bytes.
const SLICE_HEAD = 24;
// How many sequence and picture parameter sets a stream may define.
const MAX_SEQUENCE_SETS = 32;
const MAX_PICTURE_SETS = 256;

// The index just past the next 00 00 01 start code at or after `from`, or -1.
function nextUnit(au: Uint8Array, from: number): number {
  for (let i = from; i + 2 < au.length; i++) {
    if (au[i + 2] > 1) i += 2;
    else if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1) return i + 3;
  }
  return -1;
}

export class FrameNumTracker {
  private readonly sequenceSets = new Map<number, SliceParameters>();
  // Picture parameter set id -> its sequence parameter set id.
  private readonly pictureSets = new Map<number, number>();
  // frame_num of the last reference picture; null while unknown.
  private prevRef: number | null = null;
  private readonly head = new Uint8Array(SLICE_HEAD);
  private readonly reader = new BitReader(this.head);

  // A new stream: nothing of the old one counts.
  reset(): void {
    this.sequenceSets.clear();
    this.pictureSets.clear();
    this.prevRef = null;
  }

  // Whether reference pictures are missing between the previous access unit and this one.
  // Never throws: what cannot be read is not judged, and the count starts again after it.
  gapBefore(au: Uint8Array): boolean {
    let start = nextUnit(au, 0);
    while (start >= 0 && start < au.length) {
      const type = au[start] & 0x1f;
      if (type === NAL_SLICE || type === NAL_IDR) return this.slice(au.subarray(start, start + SLICE_HEAD + 1), type);
      const next = nextUnit(au, start);
      if (type === NAL_SPS || type === NAL_PPS) this.parameterSet(au.subarray(start, next < 0 ? au.length : next - 3), type);
      start = next;
    }
    return false;
  }

  private parameterSet(nal: Uint8Array, type: number): void {
    try {
      if (type === NAL_SPS) {
        const sps = readSps(nal);
        // Ids past the standard's range are not kept, so a hostile stream cannot grow the maps.
        if (sps.spsId < MAX_SEQUENCE_SETS) this.sequenceSets.set(sps.spsId, sps);
      } else {
        const r = new BitReader(rbsp(nal.subarray(1)));
        const ppsId = r.ue();
        if (ppsId < MAX_PICTURE_SETS) this.pictureSets.set(ppsId, r.ue());
      }
    } catch {
      // A set that cannot be read leaves the slices that name it unjudged.
    }
  }

  private slice(nal: Uint8Array, type: number): boolean {
    const reference = (nal[0] & 0x60) !== 0;
    const r = this.reader.reset(this.head, rbspInto(nal.subarray(1), this.head));
    try {
      r.ue(); // first_mb_in_slice
      r.ue(); // slice_type
      const sps = this.sequenceSets.get(this.pictureSets.get(r.ue()) ?? -1);
      if (!sps) {
        this.prevRef = null;
        return false;
      }
      if (sps.separateColourPlanes) r.bits(2);
      const frameNum = r.bits(sps.log2MaxFrameNum);
      const prev = this.prevRef;
      // The next picture after a reference picture has the next frame_num, also when it is not a
      // reference itself; only the second field of a pair repeats it. So in a stream of frames a
      // repeat is a loss too (of one less than a whole turn of frame_num).
      const gap =
        type !== NAL_IDR &&
        !sps.gapsAllowed &&
        prev !== null &&
        frameNum !== (prev + 1) % 2 ** sps.log2MaxFrameNum &&
        (sps.frameMbsOnly || frameNum !== prev);
      if (reference) this.prevRef = frameNum;
      return gap;
    } catch {
      this.prevRef = null;
      return false;
    }
  }
}
