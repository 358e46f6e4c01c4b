// Notices reference pictures that never arrived, whatever lost them: every reference picture
// advances frame_num by one, so a slice whose frame_num skips ahead follows a gap the decoder
// would fill with guesses. Reads only the parameter sets before the first slice of an access
// unit, within bounds, and the first bytes of that slice; a unit it cannot read that way is
// left to the decoder.
import { BitReader, rbspInto } from "./h264Bits";
import { NAL_IDR, NAL_PPS, NAL_SPS, readSps, walkHead, type SliceParameters } from "./h264";

// Room for a slice header up to frame_num (three Exp-Golomb fields, a plane id and at most 16
// bits), with emulation-prevention bytes.
const SLICE_HEAD = 24;
// Room for a picture parameter set's two ids, with emulation-prevention bytes.
const PPS_HEAD = 16;
// How many sequence and picture parameter sets a stream may define.
const MAX_SEQUENCE_SETS = 32;
const MAX_PICTURE_SETS = 256;

export class FrameNumTracker {
  private readonly sequenceSets = new Map<number, SliceParameters>();
  // Picture parameter set id -> its sequence parameter set id.
  private readonly pictureSets = new Map<number, number>();
  // frame_num of the last reference picture; null while unknown.
  private prevRef: number | null = null;
  private readonly head = new Uint8Array(SLICE_HEAD);
  private readonly reader = new BitReader(this.head);
  // Reference pictures found missing so far, over every stream: at least as many were lost, as
  // a gap that a key frame ends, or a whole turn of frame_num, shows in no count.
  missing = 0;
  // The last gap counted, as the frame_num before and after it: the pictures after a gap until
  // the next reference picture all show the same gap, which counts once.
  private countedGap = -1;

  // A new stream: nothing of the old one counts, but what was found missing stays counted.
  reset(): void {
    this.sequenceSets.clear();
    this.pictureSets.clear();
    this.prevRef = null;
    this.countedGap = -1;
  }

  // Whether reference pictures are missing between the previous access unit and this one, which
  // begins at `from` in `au` (so a message is read in place). Never throws: what cannot be read
  // is not judged, and the count starts again after it. A unit without parameter sets costs no
  // allocation.
  gapBefore(au: Uint8Array, from = 0): boolean {
    const slice = walkHead(au, this.parameterSet, from);
    if (slice < 0) {
      this.prevRef = null;
      return false;
    }
    return this.slice(au, slice);
  }

  private readonly parameterSet = (type: number, nal: Uint8Array): void => {
    if (type !== NAL_SPS && type !== NAL_PPS) return;
    try {
      if (type === NAL_SPS) {
        const sps = readSps(nal);
        // Ids past the standard's range are not kept, so a hostile stream cannot grow the maps.
        if (sps.spsId < MAX_SEQUENCE_SETS) this.sequenceSets.set(sps.spsId, sps);
      } else {
        const r = this.reader.reset(this.head, rbspInto(nal.subarray(1, 1 + PPS_HEAD), this.head));
        const ppsId = r.ue();
        if (ppsId < MAX_PICTURE_SETS) this.pictureSets.set(ppsId, r.ue());
      }
    } catch {
      // A set that cannot be read leaves the slices that name it unjudged.
    }
  };

  // The slice whose header byte is at `at` in `au`.
  private slice(au: Uint8Array, at: number): boolean {
    const type = au[at] & 0x1f;
    const reference = (au[at] & 0x60) !== 0;
    const r = this.reader.reset(this.head, rbspInto(au, this.head, at + 1, Math.min(au.length, at + 1 + SLICE_HEAD)));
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
      if (gap) this.countGap(prev as number, frameNum, 2 ** sps.log2MaxFrameNum);
      else if (reference) this.countedGap = -1;
      return gap;
    } catch {
      this.prevRef = null;
      return false;
    }
  }

  private countGap(prev: number, frameNum: number, turn: number): void {
    const gap = prev * turn + frameNum;
    if (gap === this.countedGap) return;
    this.countedGap = gap;
    this.missing += (frameNum - prev - 1 + turn) % turn;
  }
}
