import { describe, expect, it } from "vitest";
import { StatsWindow } from "./statsWindow";

describe("statistics window", () => {
  it("45 messages of 1000 bytes closing after 1500 ms give 30 fps and 240 kbit/s", () => {
    const w = new StatsWindow(0);
    for (let i = 0; i < 44; i++) expect(w.count(1000, (i * 999) / 43)).toBeNull();
    expect(w.count(1000, 1500)).toEqual({ fps: 30, bitrate: 240 });
  });

  it("stays open below 1000 ms and closes at exactly 1000 ms", () => {
    const w = new StatsWindow(100);
    expect(w.count(10, 1099.9)).toBeNull();
    expect(w.count(10, 1100)).toEqual({ fps: 2, bitrate: 0 });
  });

  it("starts the next window at the closing message with empty counters", () => {
    const w = new StatsWindow(0);
    w.count(500, 1000);
    expect(w.count(1000, 1500)).toBeNull();
    // Only the one message after the first close counts: 2 messages, 2000 bytes in 1000 ms.
    expect(w.count(1000, 2000)).toEqual({ fps: 2, bitrate: 16 });
  });

  it("rounds halves upward", () => {
    const cases = [
      // 5 messages in 2000 ms = 2.5 fps; 125 bytes x 8 / 2000 = 0.5 kbit/s
      { n: 5, bytes: 25, at: 2000, want: { fps: 3, bitrate: 1 } },
      // 3 messages in 1200 ms = 2.5 fps; 225 x 8 / 1200 = 1.5
      { n: 3, bytes: 75, at: 1200, want: { fps: 3, bitrate: 2 } },
      // 7 messages in 1600 ms = 4.375 fps; 1400 x 8 / 1600 = 7
      { n: 7, bytes: 200, at: 1600, want: { fps: 4, bitrate: 7 } },
    ];
    for (const c of cases) {
      const w = new StatsWindow(0);
      for (let i = 0; i < c.n - 1; i++) w.count(c.bytes, 1);
      expect(w.count(c.bytes, c.at), JSON.stringify(c)).toEqual(c.want);
    }
  });
});
