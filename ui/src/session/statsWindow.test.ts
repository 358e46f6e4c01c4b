import { describe, expect, it } from "vitest";
import { StatsWindow } from "./statsWindow";

// A window fed `pictures` decoded pictures and `messages` messages of `bytes` each, the last
// message arriving at `at`.
function closeAfter(w: StatsWindow, spec: { pictures: number; messages: number; bytes: number; at: number }) {
  for (let i = 0; i < spec.pictures; i++) w.picture();
  for (let i = 0; i < spec.messages - 1; i++) expect(w.count(spec.bytes, 1)).toBeNull();
  return w.count(spec.bytes, spec.at);
}

describe("statistics window", () => {
  it("counts decoded pictures for fps and the bytes of every message for the bit rate, halves upward", () => {
    const cases = [
      // 45 pictures and 45 messages of 1000 bytes in 1500 ms.
      { pictures: 45, messages: 45, bytes: 1000, at: 1500, want: { fps: 30, bitrate: 240 } },
      // Audio alone: many messages, no picture.
      { pictures: 0, messages: 100, bytes: 100, at: 1000, want: { fps: 0, bitrate: 80 } },
      // 30 pictures among 130 messages.
      { pictures: 30, messages: 130, bytes: 10, at: 1000, want: { fps: 30, bitrate: 10 } },
      // Halves round upward.
      // 5 pictures in 2000 ms = 2.5 fps; 125 bytes x 8 / 2000 = 0.5 kbit/s
      { pictures: 5, messages: 5, bytes: 25, at: 2000, want: { fps: 3, bitrate: 1 } },
      // 3 pictures in 1200 ms = 2.5 fps; 225 x 8 / 1200 = 1.5
      { pictures: 3, messages: 3, bytes: 75, at: 1200, want: { fps: 3, bitrate: 2 } },
      // 7 pictures in 1600 ms = 4.375 fps; 1400 x 8 / 1600 = 7
      { pictures: 7, messages: 7, bytes: 200, at: 1600, want: { fps: 4, bitrate: 7 } },
    ];
    for (const c of cases) expect(closeAfter(new StatsWindow(0), c), JSON.stringify(c)).toEqual(c.want);
  });

  it("stays open below 1000 ms and closes at exactly 1000 ms", () => {
    const w = new StatsWindow(100);
    w.picture();
    expect(w.count(10, 1099.9)).toBeNull();
    expect(w.count(10, 1100)).toEqual({ fps: 1, bitrate: 0 });
  });

  it("starts the next window at the closing message with empty counters", () => {
    const w = new StatsWindow(0);
    w.picture();
    w.count(500, 1000);
    w.picture();
    w.picture();
    expect(w.count(1000, 1500)).toBeNull();
    // Only what came after the first close counts: 2 pictures, 2000 bytes in 1000 ms.
    expect(w.count(1000, 2000)).toEqual({ fps: 2, bitrate: 16 });
  });
});
