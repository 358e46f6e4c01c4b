import { describe, expect, it } from "vitest";
import { statsLines, statsText, type StatsFigures } from "./statsReport";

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
};

describe("statistics panel text", () => {
  it("names every figure, and what is not known yet", () => {
    expect(statsText(statsLines(quiet))).toBe(
      [
        "Pictures decoded: 0 per second, 0 in all",
        "Bit rate: 0.0 Mbps",
        "Video: not known yet",
        "Dropped in the viewer's queue: 0 video, 0 audio",
        "Skipped at the gap gate: 0 video",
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
      figures: { videoFormat: { width: 1280, height: 720, profile: "Constrained Baseline" } },
      label: "Video",
      value: "H.264 Constrained Baseline, 1280x720",
    },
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
