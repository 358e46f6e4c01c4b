import { describe, expect, it } from "vitest";
import { VideoTimingWindows } from "./videoTimings";

// A page that falls behind: pictures sent every 10 ms come out of the decoder in bursts of eight,
// and only the newest of each burst is drawn, at the next display frame. Of the drawn pictures
// alone, "shown" read 46 ms against 60 ms "decoded".
function burstyRun() {
  const w = new VideoTimingWindows(0);
  let unit = 0;
  for (let burst = 0; burst < 10; burst++) {
    const decodedAt = 1000 + burst * 80;
    for (let i = 0; i < 8; i++, unit++) {
      w.unit(unit, 900 + unit * 10);
      w.picture(unit, decodedAt);
    }
    w.drawn(unit - 1, decodedAt + 16);
  }
  return w.tick(1500);
}

describe("decoding and showing delays", () => {
  it("take the same pictures, so shown never reads below decoded", () => {
    const { decoded, shown } = burstyRun();
    expect([decoded.p50, decoded.p95]).toEqual([60, 100]);
    // A picture replaced undrawn is shown with its replacement.
    expect([shown.p50, shown.p95]).toEqual([76, 116]);
  });

  it("count pictures decoded and drawn, and leave out pictures without the agent's time", () => {
    const w = new VideoTimingWindows(0);
    w.unit(0, 0);
    w.picture(0, 10);
    w.drawn(0, 20);
    w.unit(1, 5);
    w.picture(1, 30);
    w.unit(2, 6);
    w.picture(2, 31);
    w.drawn(2, 40);
    const { decoded, shown } = w.tick(1000);
    expect([decoded.perSecond, shown.perSecond]).toEqual([3, 2]);
    expect([decoded.p50, decoded.p95, shown.p50, shown.p95]).toEqual([25, 25, 34, 35]);
  });
});
