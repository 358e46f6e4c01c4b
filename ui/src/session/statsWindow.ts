// Reception figures over windows of at least one second. A window closes only when a message
// arrives, so the figures keep their last values while the stream is quiet.
import { roundHalfUp } from "./rounding";

export interface StreamRates {
  fps: number;
  // kbit/s: bits per millisecond.
  bitrate: number;
}

const WINDOW_MS = 1000;

export class StatsWindow {
  private frames = 0;
  private bytes = 0;
  private start: number;

  constructor(start: number) {
    this.start = start;
  }

  // Counts one message; returns the new rates when this message closes the window.
  count(byteLength: number, now: number): StreamRates | null {
    this.frames += 1;
    this.bytes += byteLength;
    const elapsed = now - this.start;
    if (elapsed < WINDOW_MS) return null;
    const rates = {
      fps: roundHalfUp((this.frames * 1000) / elapsed),
      bitrate: roundHalfUp((this.bytes * 8) / elapsed),
    };
    this.frames = 0;
    this.bytes = 0;
    this.start = now;
    return rates;
  }
}
