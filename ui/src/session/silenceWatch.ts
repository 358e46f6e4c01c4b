// Looks at a live stream's silence a few times a second and tells the screen what to say about
// it: figures at zero, and what is being waited for. The watch owns that last part; the screen
// only shows what it is told.
import { SILENCE_CHECK_MS, figuresStale, waitingFor, type Waiting, type WaitingState } from "./silence";

export interface StreamClock {
  // When the last message came (performance.now()), 0 before the first.
  lastMessageAt(): number;
  // Pictures drawn so far.
  pictures(): number;
  // Whether the stream counts as running (not lost and being brought back).
  live(): boolean;
}

// What the watch tells the screen.
export interface SilenceScreen {
  // The stream is quiet: the last figures would claim it still flows.
  figuresStale(): void;
  setWaiting(waiting: WaitingState | null): void;
}

export class SilenceWatch {
  private timer: ReturnType<typeof setInterval> | null = null;
  private startedAt = 0;
  private picturesAtStart = 0;
  // What the screen was last told is waited for.
  private shown: Waiting = null;

  constructor(
    private readonly clock: StreamClock,
    private readonly screen: SilenceScreen,
  ) {}

  // A stream has just started.
  start(): void {
    this.stop();
    this.startedAt = performance.now();
    this.picturesAtStart = this.clock.pictures();
    this.timer = setInterval(this.check, SILENCE_CHECK_MS);
  }

  stop(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
    this.show(null, 0);
  }

  private readonly check = (): void => {
    if (!this.clock.live()) {
      this.show(null, 0);
      return;
    }
    const now = performance.now();
    const silence = {
      quietMs: now - Math.max(this.clock.lastMessageAt(), this.startedAt),
      streamMs: now - this.startedAt,
      pictured: this.clock.pictures() > this.picturesAtStart,
    };
    if (figuresStale(silence)) this.screen.figuresStale();
    this.show(waitingFor(silence), silence.quietMs);
  };

  private show(waiting: Waiting, quietMs: number): void {
    if (waiting === this.shown) return;
    this.shown = waiting;
    this.screen.setWaiting(waiting ? { for: waiting, quietMs: Math.round(quietMs) } : null);
  }
}
