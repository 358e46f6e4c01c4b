// How many pictures the video output decoded and drew over the last seconds, and how long after
// the agent took them. Kept where the decoder runs (the page or the video worker), so no picture
// costs a message of its own; the figures travel once a second.
import { RollingWindow, type WindowFigures } from "./rollingWindow";

// Access units in flight between the decoder's input and the screen, at most; a unit this many
// behind is not matched to its send time any more.
const UNIT_ROOM = 256;

export interface VideoTimings {
  // Delays: this computer's clock at decoding or drawing minus the agent's time of the picture.
  decoded: WindowFigures;
  shown: WindowFigures;
}

// This computer's clock in milliseconds since the Unix epoch, alike in the page and a worker.
export const wallNow = (): number => performance.timeOrigin + performance.now();

// Both delays are taken of the same pictures, when each is shown: a picture that a newer one
// replaced before the screen was drawn counts as shown with that one. Percentiles of the two
// figures are then of one set, each picture's decoding before its showing, so "shown" never
// reads below "decoded" (of only the drawn pictures, the newest of each burst, it would).
export class VideoTimingWindows {
  private readonly sentAt = new Float64Array(UNIT_ROOM);
  private readonly units = new Float64Array(UNIT_ROOM).fill(-1);
  private readonly decodedAt = new Float64Array(UNIT_ROOM);
  // The oldest unit that may be decoded and not shown yet.
  private unshown = 0;
  private readonly decoded: RollingWindow;
  private readonly shown: RollingWindow;

  constructor(start: number) {
    this.decoded = new RollingWindow(start);
    this.shown = new RollingWindow(start);
  }

  // An access unit goes to the decoder; sent: the agent's time of its picture (ms), 0 when the
  // agent sends none.
  unit(unit: number, sent: number): void {
    const slot = unit % UNIT_ROOM;
    this.units[slot] = sent === 0 ? -1 : unit;
    this.sentAt[slot] = sent;
    this.decodedAt[slot] = Number.NaN;
  }

  picture(unit: number, now: number): void {
    this.decoded.count();
    const slot = unit % UNIT_ROOM;
    if (this.units[slot] === unit) this.decodedAt[slot] = now;
  }

  // The picture of `unit` is on the screen, and with it every older one decoded meanwhile.
  drawn(unit: number, now: number): void {
    this.shown.count();
    for (let u = Math.max(this.unshown, unit - UNIT_ROOM + 1); u <= unit; u++) {
      const slot = u % UNIT_ROOM;
      const decodedAt = this.decodedAt[slot];
      if (this.units[slot] !== u || Number.isNaN(decodedAt)) continue;
      this.decoded.sample(decodedAt - this.sentAt[slot]);
      this.shown.sample(now - this.sentAt[slot]);
      this.decodedAt[slot] = Number.NaN;
    }
    this.unshown = Math.max(this.unshown, unit + 1);
  }

  tick(now: number): VideoTimings {
    return { decoded: this.decoded.tick(now), shown: this.shown.tick(now) };
  }
}
