// Where video access units go to be decoded and drawn: on the page's own thread, or in a
// worker that owns the video canvas. The session sees the same events from either.
import { PicturePacer, type Surfaces } from "./picturePacer";
import { VideoDecode } from "./videoDecode";
import { VideoTimingWindows, wallNow, type VideoTimings } from "./videoTimings";

export interface VideoOutputEvents {
  // A picture was decoded from the access unit with this serial number (it is drawn, or replaced
  // by a newer one, at the next display frame).
  picture(unit: number): void;
  status(text: string): void;
  // A failed decoder was replaced; pictures come again from the next key frame.
  recovered(): void;
}

export interface VideoOutput {
  open(): void;
  // The payload stays the caller's: an output that keeps it takes its own copy. unit: the access
  // unit's serial number, increasing; its picture reports it. sent: the agent's time of the
  // picture (ms, the agent's clock).
  decode(payload: Uint8Array, key: boolean, unit: number, sent: number): void;
  // Pictures decoded and drawn over the last seconds and their delays; null before the first
  // figures (a worker sends them once a second).
  timings(): VideoTimings | null;
  close(): void;
}

// Decoder and pacer on the calling thread.
export class LocalVideo implements VideoOutput {
  private readonly video: VideoDecode;
  private readonly pacer: PicturePacer;
  private readonly windows = new VideoTimingWindows(wallNow());

  // onResized runs after a picture of a new size is drawn; both bitmaps were cleared by it.
  constructor(surfaces: Surfaces, events: VideoOutputEvents, onResized: () => void) {
    this.pacer = new PicturePacer(surfaces, onResized, (unit) => this.windows.drawn(unit, wallNow()));
    this.video = new VideoDecode({
      picture: (picture, unit) => {
        this.windows.picture(unit, wallNow());
        events.picture(unit);
        this.pacer.show(picture, unit);
      },
      status: events.status,
      recovered: events.recovered,
    });
  }

  open(): void {
    this.video.open();
  }

  decode(payload: Uint8Array, key: boolean, unit: number, sent: number): void {
    this.windows.unit(unit, sent);
    this.video.decode(payload, key, unit);
  }

  // Closes a second of the figures.
  timings(): VideoTimings {
    return this.windows.tick(wallNow());
  }

  close(): void {
    this.video.close();
    this.pacer.close();
  }
}
