import type { RemoteStats } from "../../lib/host-api";
import {
  formatCpu,
  formatFps,
  formatFrames,
  formatMbps,
  formatProcs,
  formatRam,
  qualityLevel,
  type QualityLevel,
} from "../../session/indicator";

const DOT: Record<QualityLevel, string> = {
  green: "bg-emerald-400",
  yellow: "bg-yellow-400",
  red: "bg-red-400",
};

// The spaces keep the row's text readable as a whole; the flex gap does the visible spacing.
const Sep = () => <span className="text-surface-600"> | </span>;

export interface QualityIndicatorProps {
  status: string;
  fps: number;
  bitrate: number;
  frameCount: number;
  remoteStats: RemoteStats | null;
  toolbarShown: boolean;
}

export function QualityIndicator(p: QualityIndicatorProps) {
  const level = qualityLevel(p.fps);
  return (
    <div
      data-testid="quality-indicator"
      data-status={p.status}
      className={`absolute bottom-4 left-4 z-10 rounded-lg border border-surface-700 bg-black/80 px-3 py-2 font-mono text-xs text-surface-300 backdrop-blur-sm transition-opacity duration-300 ${
        p.toolbarShown ? "opacity-100" : "opacity-30 hover:opacity-100"
      }`}
    >
      <div className="flex items-center gap-2">
        <span data-testid="quality-dot" data-level={level} className={`inline-block h-1.5 w-1.5 rounded-full ${DOT[level]}`} />
        <span data-testid="fps">{formatFps(p.fps)}</span>
        <Sep />
        <span data-testid="bitrate">{formatMbps(p.bitrate)}</span>
        <Sep />
        <span data-testid="frame-count">{formatFrames(p.frameCount)}</span>
        {p.status !== "Receiving frames" && (
          <>
            <Sep />
            <span data-testid="session-status" className="text-yellow-400">
              {p.status}
            </span>
          </>
        )}
      </div>
      {p.remoteStats && (
        <div data-testid="resource-row" className="mt-2 flex items-center gap-2">
          <span>{formatCpu(p.remoteStats)}</span>
          <Sep />
          <span>{formatRam(p.remoteStats)}</span>
          <Sep />
          <span>{formatProcs(p.remoteStats)}</span>
        </div>
      )}
    </div>
  );
}

export function RecordingBadge() {
  return (
    <div
      data-testid="rec-badge"
      className="absolute right-4 top-4 z-10 flex items-center gap-2 rounded-lg border border-red-500/40 bg-red-500/20 px-3 py-1.5 backdrop-blur-sm"
    >
      <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-red-500" />
      <span className="text-xs font-semibold text-red-400">REC</span>
    </div>
  );
}
