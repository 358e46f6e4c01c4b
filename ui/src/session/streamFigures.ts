// The statistics panel's figures over the last seconds: pictures received in the page and how
// long after the agent took them, the bit rate, and what the video output reports of decoding
// and drawing. A picture only counts into arrays made up front; once a second a tick works the
// figures out and publishes them, so nothing per picture reaches React. Beside them, the
// status line's rates over windows that close with a message (see statsWindow).
import { RollingWindow, type WindowFigures } from "./rollingWindow";
import { roundHalfUp } from "./rounding";
import { StatsWindow, type StreamRates } from "./statsWindow";
import { wallNow, type VideoTimings } from "./videoTimings";

export const FIGURES_EVERY_MS = 1000;

export interface RecentFigures {
  // The window of the received figures, on this computer's clock (ms since the epoch).
  from: number;
  to: number;
  // Delays: this computer's clock at arrival minus the agent's time of the picture.
  received: WindowFigures;
  // Decoded and drawn, from the video output; null before it reported.
  video: VideoTimings | null;
  // kbit/s, of every message.
  bitrate: number;
  // The first picture's delay, which tells whether the two clocks agree; null before one.
  firstDelay: number | null;
  // Reference pictures found missing from frame_num: lost before the page, this screen.
  missingVideo: number;
}

export interface FigureSources {
  missingVideo(): number;
  video(): VideoTimings | null;
}

export class StreamFigures {
  private readonly pictures: RollingWindow;
  private readonly bytes: RollingWindow;
  // Bytes of every message so far, and up to the last tick.
  private bytesTotal = 0;
  private bytesSeen = 0;
  private readonly rates: StatsWindow;
  private firstDelay: number | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;

  constructor(
    private readonly sources: FigureSources,
    private readonly publish: (figures: RecentFigures) => void,
    private readonly ratesClosed: (rates: StreamRates) => void,
  ) {
    const start = wallNow();
    this.pictures = new RollingWindow(start);
    this.bytes = new RollingWindow(start, 0);
    // The first rates window begins with the screen, not with the stream.
    this.rates = new StatsWindow(performance.now());
  }

  // Any message, as it arrives (now: performance.now()).
  readonly message = (byteLength: number, now: number): void => {
    this.bytesTotal += byteLength;
    const rates = this.rates.count(byteLength, now);
    if (rates) this.ratesClosed(rates);
  };

  // A decoded picture, for the rates.
  decoded(): void {
    this.rates.picture();
  }

  // A picture arrived in the page. sent: the agent's time of it, 0 from an agent that sends
  // none; now: performance.now() then.
  arrived(sent: number, now: number): void {
    this.pictures.count();
    if (sent === 0) return;
    const delay = performance.timeOrigin + now - sent;
    if (this.firstDelay === null) this.firstDelay = delay;
    this.pictures.sample(delay);
  }

  start(): void {
    this.stop();
    this.timer = setInterval(() => this.publish(this.tick(wallNow())), FIGURES_EVERY_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  tick(now: number): RecentFigures {
    this.bytes.count(this.bytesTotal - this.bytesSeen);
    this.bytesSeen = this.bytesTotal;
    const from = this.pictures.from;
    return {
      from,
      to: now,
      received: this.pictures.tick(now),
      video: this.sources.video(),
      bitrate: roundHalfUp((this.bytes.tick(now).perSecond * 8) / 1000),
      firstDelay: this.firstDelay,
      missingVideo: this.sources.missingVideo(),
    };
  }
}
