// The statistics panel's lines, from the figures the session store already keeps: one pure
// function, so the panel and its "Copy" text say the same thing.
import type { StreamStatus } from "../lib/host-api";
import { formatMbps } from "./indicator";

export interface VideoFormat {
  width: number;
  height: number;
  profile: string;
}

export interface StatsFigures {
  fps: number;
  bitrate: number; // kbit/s
  decodedPictures: number;
  droppedVideo: number;
  droppedAudio: number;
  skippedVideo: number;
  rejectedMessages: number;
  recoveries: number;
  reconnects: number;
  videoFormat: VideoFormat | null;
  streamStatus: StreamStatus | null;
}

export interface StatsLine {
  label: string;
  value: string;
}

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

export function statsLines(f: StatsFigures): StatsLine[] {
  const format = f.videoFormat;
  return [
    { label: "Pictures decoded", value: `${f.fps} per second, ${f.decodedPictures} in all` },
    { label: "Bit rate", value: formatMbps(f.bitrate) },
    { label: "Video", value: format ? `H.264 ${format.profile}, ${format.width}x${format.height}` : "not known yet" },
    { label: "Dropped in the viewer's queue", value: `${f.droppedVideo} video, ${f.droppedAudio} audio` },
    { label: "Skipped at the gap gate", value: `${f.skippedVideo} video` },
    { label: "Unreadable messages", value: `${f.rejectedMessages}` },
    { label: "Decoder recoveries", value: `${f.recoveries}` },
    { label: "Reconnects", value: `${f.reconnects}` },
    { label: "Encryption", value: encryptionText(f.streamStatus) },
    { label: "Short code", value: f.streamStatus?.short_code ?? "none" },
  ];
}

// The panel as plain text, for a bug report.
export const statsText = (lines: StatsLine[]): string => lines.map(({ label, value }) => `${label}: ${value}`).join("\n");
