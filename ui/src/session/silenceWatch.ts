// Looks at a live stream's silence a few times a second and writes what the screen should say
// about it into the session store: figures at zero, and what is being waited for.
import type { SessionStore } from "./sessionStore";
import { SILENCE_CHECK_MS, figuresStale, waitingFor, type Waiting } from "./silence";

export interface WaitingState {
  for: Exclude<Waiting, null>;
  // How long the stream had been quiet when the notice came up.
  quietMs: number;
}

export interface StreamClock {
  // When the last message came (performance.now()), 0 before the first.
  lastMessageAt(): number;
  // Pictures drawn so far.
  pictures(): number;
  // Whether the stream counts as running (not lost and being brought back).
  live(): boolean;
}

export class SilenceWatch {
  private timer: ReturnType<typeof setInterval> | null = null;
  private startedAt = 0;
  private picturesAtStart = 0;

  constructor(
    private readonly clock: StreamClock,
    private readonly store: SessionStore,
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
    const state = this.store.getState();
    if (state.waiting) state.setWaiting(null);
  }

  private readonly check = (): void => {
    const state = this.store.getState();
    if (!this.clock.live()) {
      if (state.waiting) state.setWaiting(null);
      return;
    }
    const now = performance.now();
    const silence = {
      quietMs: now - Math.max(this.clock.lastMessageAt(), this.startedAt),
      streamMs: now - this.startedAt,
      pictured: this.clock.pictures() > this.picturesAtStart,
    };
    if (figuresStale(silence) && (state.rates.fps !== 0 || state.rates.bitrate !== 0)) {
      state.figuresStale();
    }
    const waiting = waitingFor(silence);
    if (waiting !== (state.waiting?.for ?? null)) {
      state.setWaiting(waiting ? { for: waiting, quietMs: Math.round(silence.quietMs) } : null);
    }
  };
}
