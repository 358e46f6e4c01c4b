// Reception figures over windows of at least one second: decoded pictures per second and the
// bit rate of every message received. A window closes only when a message arrives, so the
// figures keep their last values while the stream is quiet.
import { roundHalfUp } from "./rounding";

export interface StreamRates {
  // Decoded pictures per second: a stream of audio alone reads 0.
  fps: number;
  // kbit/s: bits per millisecond, of all messages.
  bitrate: number;
}

const WINDOW_MS = 1000;

export class StatsWindow {
  private pictures = 0;
  private bytes = 0;
  private start: number;

  constructor(start: number) {
    this.start = start;
  }

  // One decoded picture, counted in the window that is open.
  picture(): void {
    this.pictures += 1;
  }

  // Counts one message; returns the new rates when this message closes the window.
  count(byteLength: number, now: number): StreamRates | null {
    this.bytes += byteLength;
    const elapsed = now - this.start;
    if (elapsed < WINDOW_MS) return null;
    const rates = {
      fps: roundHalfUp((this.pictures * 1000) / elapsed),
      bitrate: roundHalfUp((this.bytes * 8) / elapsed),
    };
    this.pictures = 0;
    this.bytes = 0;
    this.start = now;
    return rates;
  }
}
