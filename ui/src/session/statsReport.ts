// The statistics panel's lines, from the figures the session store already keeps: one pure
// function, so the panel and its "Copy" text say the same thing.
import type { StreamStatus } from "../lib/host-api";
import type { VideoFormat } from "./h264";
import { formatMbps } from "./indicator";
import type { WindowFigures } from "./rollingWindow";
import { roundHalfUp } from "./rounding";
import type { RecentFigures } from "./streamFigures";

export type { VideoFormat } from "./h264";

// What was lost and repaired, as the indicator's tooltip shows it too.
export interface StreamHealth {
  droppedVideo: number;
  droppedAudio: number;
  skippedVideo: number;
  rejectedMessages: number;
  recoveries: number;
}

export interface StatsFigures extends StreamHealth {
  fps: number;
  bitrate: number; // kbit/s
  decodedPictures: number;
  reconnects: number;
  videoFormat: VideoFormat | null;
  streamStatus: StreamStatus | null;
  recent: RecentFigures | null;
}

export interface StatsLine {
  label: string;
  value: string;
  // What the figure means, where that is not plain from its label.
  hint?: string;
}

// A first picture that seems to take longer than this, or less than nothing, says that the
// agent's clock and this computer's differ.
export const PLAUSIBLE_FIRST_DELAY_MS = 2000;

export const clocksAgree = (firstDelay: number): boolean => firstDelay >= 0 && firstDelay < PLAUSIBLE_FIRST_DELAY_MS;

const RELATIVE = " (relative)";

function latencyText(w: WindowFigures | undefined, firstDelay: number | null): string {
  if (!w || w.p50 === null || w.p95 === null || firstDelay === null) return "no pictures with the agent's time yet";
  const shift = clocksAgree(firstDelay) ? 0 : firstDelay;
  return `p50 ${roundHalfUp(w.p50 - shift)} ms, p95 ${roundHalfUp(w.p95 - shift)} ms${shift === 0 ? "" : RELATIVE}`;
}

function latencyHint(firstDelay: number | null): string {
  const from = "From the agent's time of each picture to this computer's clock, over the last 5 s.";
  if (firstDelay === null) return from;
  const first = roundHalfUp(firstDelay);
  if (clocksAgree(firstDelay)) return `${from} The first picture took ${first} ms, so the two clocks are taken to agree.`;
  return (
    `${from} The agent's clock is another machine's and differs from this one: by the two, the first picture took ` +
    `${first} ms. So these are relative, since the first picture: how much longer a picture took than the first.`
  );
}

const SAME_PICTURES =
  " Decoded and shown are of the same pictures: one that a newer picture replaced before the screen was drawn counts as shown with it.";

const perSecond = (w: WindowFigures): string => w.perSecond.toFixed(1);

function ratesText(recent: RecentFigures | null): string {
  if (!recent) return "measuring...";
  const video = recent.video;
  const rest = video ? `${perSecond(video.decoded)} decoded, ${perSecond(video.shown)} shown` : "decoding not reported yet";
  return `${perSecond(recent.received)} received, ${rest}`;
}

function recentLines(recent: RecentFigures | null): StatsLine[] {
  const firstDelay = recent?.firstDelay ?? null;
  const hint = latencyHint(firstDelay);
  return [
    { label: "Pictures per second (last 5 s)", value: ratesText(recent) },
    { label: "Bit rate (last 5 s)", value: recent ? formatMbps(recent.bitrate) : "measuring..." },
    { label: "Latency to arrival", value: latencyText(recent?.received, firstDelay), hint },
    { label: "Latency to decoded", value: latencyText(recent?.video?.decoded, firstDelay), hint: hint + SAME_PICTURES },
    { label: "Latency to shown", value: latencyText(recent?.video?.shown, firstDelay), hint: hint + SAME_PICTURES },
  ];
}

const LOST_AHEAD_HINT =
  "Video the agent or the relay lost before it reached this computer, counted from the gaps in the pictures' " +
  "frame_num. A loss that a key frame ends leaves no gap, so there may have been more; audio lost there cannot be seen.";

function encryptionText(status: StreamStatus | null): string {
  if (!status) return "no stream";
  switch (status.encryption) {
    case "encrypted":
      return "end-to-end encrypted";
    case "pending":
      return "key exchange pending";
    case "not_encrypted":
      return status.reason ? `not encrypted (${status.reason.replaceAll("_", " ")})` : "not encrypted";
  }
}

// One name per figure: the panel, its copied text and the indicator's tooltip use these lines.
export function healthLines(h: StreamHealth): StatsLine[] {
  return [
    { label: "Dropped in the viewer's queue", value: `${h.droppedVideo} video, ${h.droppedAudio} audio` },
    { label: "Skipped until a key frame", value: `${h.skippedVideo} video` },
    { label: "Unreadable messages", value: `${h.rejectedMessages}` },
    { label: "Decoder recoveries", value: `${h.recoveries}` },
  ];
}

export function statsLines(f: StatsFigures): StatsLine[] {
  const format = f.videoFormat;
  return [
    { label: "Pictures decoded", value: `${f.fps} per second, ${f.decodedPictures} in all` },
    { label: "Bit rate", value: formatMbps(f.bitrate) },
    ...recentLines(f.recent),
    { label: "Video", value: format ? `H.264 ${format.profile} (${format.codec}), ${format.width}x${format.height}` : "not known yet" },
    { label: "Lost before the viewer", value: `at least ${f.recent?.missingVideo ?? 0} video`, hint: LOST_AHEAD_HINT },
    ...healthLines(f),
    { label: "Reconnects", value: `${f.reconnects}` },
    { label: "Encryption", value: encryptionText(f.streamStatus) },
    { label: "Short code", value: f.streamStatus?.short_code ?? "none" },
  ];
}

// The panel as plain text, for a bug report.
export const statsText = (lines: StatsLine[]): string => lines.map(({ label, value }) => `${label}: ${value}`).join("\n");

// The indicator's tooltip: where pictures were lost and how often video was repaired.
export const healthDetails = (h: StreamHealth): string => statsText(healthLines(h));
