import { describe, expect, it } from "vitest";
import { statsLines, statsText, type StatsFigures } from "./statsReport";
import type { RecentFigures } from "./streamFigures";

const quiet: StatsFigures = {
  fps: 0,
  bitrate: 0,
  decodedPictures: 0,
  droppedVideo: 0,
  droppedAudio: 0,
  skippedVideo: 0,
  rejectedMessages: 0,
  recoveries: 0,
  reconnects: 0,
  videoFormat: null,
  streamStatus: null,
  recent: null,
};

const window = (perSecond: number, p50: number | null = null, p95: number | null = null) => ({ perSecond, p50, p95 });
// 30 pictures a second arriving after 12 to 40 ms, decoded 5 ms and drawn 9 ms later.
const live: RecentFigures = {
  from: 0,
  to: 5000,
  received: window(30, 12, 40),
  video: { decoded: window(29.8, 17, 45), shown: window(29.4, 21.5, 49) },
  bitrate: 2460,
  firstDelay: 15,
  missingVideo: 10,
};
// The same, by the clock of an agent `by` ms behind this computer's (ahead when negative).
const skewed = (by: number): RecentFigures => {
  const shift = (w: ReturnType<typeof window>) => window(w.perSecond, w.p50! + by, w.p95! + by);
  return {
    ...live,
    received: shift(live.received),
    video: { decoded: shift(live.video!.decoded), shown: shift(live.video!.shown) },
    firstDelay: live.firstDelay! + by,
  };
};

describe("statistics panel text", () => {
  it("names every figure, and what is not known yet", () => {
    expect(statsText(statsLines(quiet))).toBe(
      [
        "Pictures decoded: 0 per second, 0 in all",
        "Bit rate: 0.0 Mbps",
        "Pictures per second (last 5 s): measuring...",
        "Bit rate (last 5 s): measuring...",
        "Latency to arrival: no pictures with the agent's time yet",
        "Latency to decoded: no pictures with the agent's time yet",
        "Latency to shown: no pictures with the agent's time yet",
        "Video: not known yet",
        "Lost before the viewer: at least 0 video",
        "Dropped in the viewer's queue: 0 video, 0 audio",
        "Skipped until a key frame: 0 video",
        "Unreadable messages: 0",
        "Decoder recoveries: 0",
        "Reconnects: 0",
        "Encryption: no stream",
        "Short code: none",
      ].join("\n"),
    );
  });

  const cases: { why: string; figures: Partial<StatsFigures>; label: string; value: string }[] = [
    { why: "a live stream", figures: { fps: 31, decodedPictures: 930 }, label: "Pictures decoded", value: "31 per second, 930 in all" },
    { why: "bit rate", figures: { bitrate: 3349 }, label: "Bit rate", value: "3.3 Mbps" },
    {
      why: "the stream's format",
      figures: { videoFormat: { width: 1280, height: 720, profile: "Constrained Baseline", codec: "avc1.42001f" } },
      label: "Video",
      value: "H.264 Constrained Baseline (avc1.42001f), 1280x720",
    },
    { why: "the last seconds", figures: { recent: live }, label: "Pictures per second (last 5 s)", value: "30.0 received, 29.8 decoded, 29.4 shown" },
    { why: "their bit rate", figures: { recent: live }, label: "Bit rate (last 5 s)", value: "2.5 Mbps" },
    { why: "clocks that agree", figures: { recent: live }, label: "Latency to arrival", value: "p50 12 ms, p95 40 ms" },
    { why: "halves upward", figures: { recent: live }, label: "Latency to shown", value: "p50 22 ms, p95 49 ms" },
    { why: "an agent's clock a little behind", figures: { recent: skewed(1900) }, label: "Latency to arrival", value: "p50 1912 ms, p95 1940 ms" },
    {
      why: "an agent's clock far behind",
      figures: { recent: skewed(1985) },
      label: "Latency to arrival",
      value: "p50 -3 ms, p95 25 ms (relative)",
    },
    {
      why: "an agent's clock ahead",
      figures: { recent: skewed(-16) },
      label: "Latency to decoded",
      value: "p50 2 ms, p95 30 ms (relative)",
    },
    {
      why: "a video output that has not reported",
      figures: { recent: { ...live, video: null } },
      label: "Pictures per second (last 5 s)",
      value: "30.0 received, decoding not reported yet",
    },
    { why: "no picture in the window", figures: { recent: { ...live, video: null } }, label: "Latency to shown", value: "no pictures with the agent's time yet" },
    { why: "video lost before the viewer", figures: { recent: live }, label: "Lost before the viewer", value: "at least 10 video" },
    { why: "losses", figures: { droppedVideo: 4, droppedAudio: 9 }, label: "Dropped in the viewer's queue", value: "4 video, 9 audio" },
    {
      why: "sealed",
      figures: { streamStatus: { encryption: "encrypted", reason: null, short_code: "6640 5886 1584 4706" } },
      label: "Short code",
      value: "6640 5886 1584 4706",
    },
    {
      why: "unsealed",
      figures: { streamStatus: { encryption: "not_encrypted", reason: "no_key_exchange", short_code: null } },
      label: "Encryption",
      value: "not encrypted (no key exchange)",
    },
  ];
  it.each(cases)("$why", ({ figures, label, value }) => {
    expect(statsLines({ ...quiet, ...figures }).find((line) => line.label === label)?.value).toBe(value);
  });
});
