import { describe, expect, it } from "vitest";
import { formatCpu, formatFps, formatFrames, formatMbps, formatProcs, formatRam, qualityLevel } from "./indicator";
import { recordingFileName } from "./recordingName";

describe("quality indicator", () => {
  it("colours the dot by fps", () => {
    const cases = [
      [0, "red"],
      [9, "red"],
      [10, "yellow"],
      [19, "yellow"],
      [20, "green"],
      [60, "green"],
    ] as const;
    for (const [fps, want] of cases) expect(qualityLevel(fps), `${fps} fps`).toBe(want);
  });

  it("formats bit rate in Mbps with one decimal, halves upward", () => {
    const cases = [
      [0, "0.0 Mbps"],
      [2540, "2.5 Mbps"],
      [2450, "2.5 Mbps"],
      [2449, "2.4 Mbps"],
      [1050, "1.1 Mbps"],
      [50, "0.1 Mbps"],
      [49, "0.0 Mbps"],
      [12345, "12.3 Mbps"],
      [99960, "100.0 Mbps"],
    ] as const;
    for (const [kbps, want] of cases) expect(formatMbps(kbps), `${kbps}`).toBe(want);
  });

  it("formats fps and frame count", () => {
    expect(formatFps(0)).toBe("0 fps");
    expect(formatFps(30)).toBe("30 fps");
    expect(formatFrames(120)).toBe("120 frames");
  });
});

describe("resource row", () => {
  const cases = [
    { stats: [37.4, 8192, 16384, 212], want: ["CPU: 37%", "RAM: 8.0/16.0 GB", "212 procs"] },
    { stats: [37.5, 8448, 16332, 0], want: ["CPU: 38%", "RAM: 8.3/15.9 GB", "0 procs"] }, // 8.25 rounds up
    { stats: [0, 0, 1, 1], want: ["CPU: 0%", "RAM: 0.0/0.0 GB", "1 procs"] },
    { stats: [99.99, 51, 52, 7], want: ["CPU: 100%", "RAM: 0.0/0.1 GB", "7 procs"] },
  ];
  for (const { stats, want } of cases) {
    it(`${stats.join(", ")}`, () => {
      const [cpu_percent, mem_used_mb, mem_total_mb, process_count] = stats;
      const s = { cpu_percent, mem_used_mb, mem_total_mb, process_count };
      expect([formatCpu(s), formatRam(s), formatProcs(s)]).toEqual(want);
    });
  }
});

describe("recording file name", () => {
  it("takes the UTC time to the second with safe separators", () => {
    const cases = [
      ["2024-03-05T14:07:09.123Z", "tarnwick-2024-03-05T14-07-09.mp4"],
      ["2024-12-31T23:59:59.999Z", "tarnwick-2024-12-31T23-59-59.mp4"],
      ["2025-01-01T00:00:00.000Z", "tarnwick-2025-01-01T00-00-00.mp4"],
    ] as const;
    for (const [at, want] of cases) expect(recordingFileName(new Date(at))).toBe(want);
    // A local-time offset does not leak in: the stamp is UTC.
    expect(recordingFileName(new Date("2024-03-05T16:07:09.123+02:00"))).toBe("tarnwick-2024-03-05T14-07-09.mp4");
  });
});
