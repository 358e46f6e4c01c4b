// Text and colour rules of the connection quality indicator and its resource row.
import type { RemoteStats } from "../lib/host-api";
import { roundHalfUp } from "./rounding";

export type QualityLevel = "green" | "yellow" | "red";

export function qualityLevel(fps: number): QualityLevel {
  if (fps >= 20) return "green";
  if (fps >= 10) return "yellow";
  return "red";
}

// numerator / denominator with one fixed decimal, halves upward. The tenths are computed in one
// division so that a binary fraction cannot tip a half (2450 / 1000 is not exact, 24500 / 1000 is).
function oneDecimal(numerator: number, denominator: number): string {
  const tenths = roundHalfUp((numerator * 10) / denominator);
  const sign = tenths < 0 ? "-" : "";
  const abs = Math.abs(tenths);
  return `${sign}${Math.floor(abs / 10)}.${abs % 10}`;
}

export const formatFps = (fps: number): string => `${fps} fps`;

export const formatMbps = (kbps: number): string => `${oneDecimal(kbps, 1000)} Mbps`;

export const formatFrames = (frameCount: number): string => `${frameCount} frames`;

export const formatDropped = (count: number): string => `${count} dropped`;

export const formatCpu = (stats: RemoteStats): string => `CPU: ${roundHalfUp(stats.cpu_percent)}%`;

export const formatRam = (stats: RemoteStats): string =>
  `RAM: ${oneDecimal(stats.mem_used_mb, 1024)}/${oneDecimal(stats.mem_total_mb, 1024)} GB`;

export const formatProcs = (stats: RemoteStats): string => `${stats.process_count} procs`;
