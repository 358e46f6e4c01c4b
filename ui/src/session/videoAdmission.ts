// Which video messages reach the decoder, and when the screen may say video is back. Once video
// is lost (a message too short to read, one rejected or dropped, references missing by
// frame_num, a new stream), every delta is kept away from the decoder until the next key frame;
// a replaced decoder or a joined stream waits for a picture of a unit sent after it. The
// decision per message reads the message in place and allocates nothing.
import { DeltaGate } from "./deltaGate";
import { FrameNumTracker } from "./frameNumGap";
import { VIDEO_HEADER, isKeyFrame } from "./messages";
import { FLOWING, nextVideoRecovery, videoCameBack, waitingForVideo, type RecoveryEvent } from "./videoRecovery";

export type VideoDecision =
  // To the decoder as unit `unit`; `key` says whether it is a key frame.
  | "decode"
  // Video was lost before it: nothing decodes until the next key frame.
  | "skip"
  // References are missing before it: the picture stands still until the next key frame.
  | "stalled"
  // No picture in it: an empty access unit, or too short to be read (video lost there).
  | "none";

const GAP: RecoveryEvent = { kind: "gap" };

export class VideoAdmission {
  private readonly gate = new DeltaGate();
  private readonly frameNums = new FrameNumTracker();
  private recovery = FLOWING;
  // Events are filled in place, so neither a message nor a picture allocates one.
  private readonly keyEvent = { kind: "key" as const, unit: 0 };
  private readonly pictureEvent = { kind: "picture" as const, unit: 0 };
  // Serial number of the last unit admitted; each goes to the decoder and back with its picture.
  unit = 0;
  // Whether the last unit admitted is a key frame.
  key = false;
  // Pictures that came out of the decoder.
  pictures = 0;

  // Deltas kept from the decoder so far.
  get skipped(): number {
    return this.gate.skipped;
  }

  // Reference pictures found missing from frame_num, over every stream.
  get missing(): number {
    return this.frameNums.missing;
  }

  // Whether the screen still waits to say video is back.
  get waiting(): boolean {
    return waitingForVideo(this.recovery);
  }

  admit(message: Uint8Array): VideoDecision {
    if (message.length < VIDEO_HEADER) {
      this.gate.close();
      return "none";
    }
    // An empty access unit carries no picture; nothing depends on it.
    if (message.length === VIDEO_HEADER) return "none";
    const key = isKeyFrame(message);
    const stalled = this.frameNums.gapBefore(message, VIDEO_HEADER) && !key && this.gate.close();
    if (stalled) this.recover(GAP);
    if (!this.gate.pass(key)) return stalled ? "stalled" : "skip";
    this.key = key;
    this.unit += 1;
    if (key) {
      this.keyEvent.unit = this.unit;
      this.recover(this.keyEvent);
    }
    return "decode";
  }

  // A picture of unit `unit` came out of the decoder. Whether it says video is back.
  picture(unit: number): boolean {
    this.pictures += 1;
    this.pictureEvent.unit = unit;
    return this.recover(this.pictureEvent);
  }

  // Video was lost on the way: the backend dropped it or the page could not read it.
  lost(): void {
    this.gate.close();
  }

  // A new stream: its video starts over at a key frame and its frame_num count from nothing.
  newStream(): void {
    this.gate.close();
    this.frameNums.reset();
  }

  // The decoder was replaced, or a lost stream is being joined again: the next unit's picture
  // says video is back.
  restarted(): void {
    this.recover({ kind: "restart", unit: this.unit + 1 });
  }

  private recover(event: RecoveryEvent): boolean {
    const before = this.recovery;
    this.recovery = nextVideoRecovery(before, event);
    return videoCameBack(before, this.recovery);
  }
}
