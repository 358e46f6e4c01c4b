// Where video access units go to be decoded and drawn: on the page's own thread, or in a
// worker that owns the video canvas. The session sees the same events from either.
import { PicturePacer, type Surfaces } from "./picturePacer";
import { VideoDecode } from "./videoDecode";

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
  // unit's serial number, increasing; its picture reports it.
  decode(payload: Uint8Array, key: boolean, unit: number): void;
  close(): void;
}

// Decoder and pacer on the calling thread.
export class LocalVideo implements VideoOutput {
  private readonly video: VideoDecode;
  private readonly pacer: PicturePacer;

  // onResized runs after a picture of a new size is drawn; both bitmaps were cleared by it.
  constructor(surfaces: Surfaces, events: VideoOutputEvents, onResized: () => void) {
    this.pacer = new PicturePacer(surfaces, onResized);
    this.video = new VideoDecode({
      picture: (picture, unit) => {
        events.picture(unit);
        this.pacer.show(picture);
      },
      status: events.status,
      recovered: events.recovered,
    });
  }

  open(): void {
    this.video.open();
  }

  decode(payload: Uint8Array, key: boolean, unit: number): void {
    this.video.decode(payload, key, unit);
  }

  close(): void {
    this.video.close();
    this.pacer.close();
  }
}
