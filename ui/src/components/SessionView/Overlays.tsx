import { FROSTED } from "./frosted";
import { useState } from "react";
import { useStore } from "zustand";
import { useShallow } from "zustand/react/shallow";
import {
  formatCpu,
  formatDropped,
  formatFps,
  formatFrames,
  formatMbps,
  formatProcs,
  formatRam,
  qualityLevel,
  type QualityLevel,
} from "../../session/indicator";
import type { SessionStore } from "../../session/sessionStore";
import { healthDetails, statsLines, statsText } from "../../session/statsReport";
import { STATUS } from "../../session/statusText";

const DOT: Record<QualityLevel, string> = {
  green: "bg-emerald-400",
  yellow: "bg-yellow-400",
  red: "bg-red-400",
};

// The spaces keep the row's text readable as a whole; the flex gap does the visible spacing.
const Sep = () => <span className="text-surface-600"> | </span>;

export interface QualityIndicatorProps {
  store: SessionStore;
  toolbarShown: boolean;
}

// Each row reads its own slice of the store, so a statistics window re-renders only the figures.
// The counts of what was lost and repaired sit in the tooltip and, for tests, in data attributes.
export function QualityIndicator({ store, toolbarShown }: QualityIndicatorProps) {
  const status = useStore(store, (s) => s.status);
  const health = useStore(
    store,
    useShallow(({ droppedVideo, droppedAudio, skippedVideo, rejectedMessages, recoveries }) => ({
      droppedVideo,
      droppedAudio,
      skippedVideo,
      rejectedMessages,
      recoveries,
    })),
  );
  const [panelOpen, setPanelOpen] = useState(false);
  const toggle = () => setPanelOpen((open) => !open);
  return (
    <>
    {panelOpen && <StatsPanel store={store} onClose={() => setPanelOpen(false)} />}
    <div
      role="button"
      tabIndex={0}
      aria-expanded={panelOpen}
      aria-haspopup="dialog"
      onClick={toggle}
      onKeyDown={(e) => {
        if (e.key === "Enter" || e.key === " ") {
          e.preventDefault();
          toggle();
        }
      }}
      data-testid="quality-indicator"
      data-faded={!toolbarShown}
      data-status={status}
      data-dropped-video={health.droppedVideo}
      data-dropped-audio={health.droppedAudio}
      data-skipped-video={health.skippedVideo}
      data-rejected={health.rejectedMessages}
      data-recoveries={health.recoveries}
      title={healthDetails(health)}
      // Faded, it lets the pointer through to the remote machine (its start button may sit
      // under this corner); shown again with the toolbar, it takes clicks again.
      className={`absolute bottom-4 left-4 z-10 rounded-lg border border-surface-700 bg-black/80 px-3 py-2 font-mono text-xs text-surface-300 ${FROSTED} transition-opacity duration-300 ${
        toolbarShown ? "opacity-100" : "pointer-events-none opacity-30"
      }`}
    >
      <div className="flex items-center gap-2">
        <ReceptionFigures store={store} />
        {status !== STATUS.receiving && (
          <>
            <Sep />
            <span data-testid="session-status" className="text-yellow-400">
              {status}
            </span>
          </>
        )}
      </div>
      <ResourceRow store={store} />
    </div>
    </>
  );
}

function ReceptionFigures({ store }: { store: SessionStore }) {
  const rates = useStore(store, (s) => s.rates);
  const frameCount = useStore(store, (s) => s.frameCount);
  const decodedPictures = useStore(store, (s) => s.decodedPictures);
  const level = qualityLevel(rates.fps);
  return (
    <>
      <span data-testid="quality-dot" data-level={level} className={`inline-block h-1.5 w-1.5 rounded-full ${DOT[level]}`} />
      <span data-testid="fps">{formatFps(rates.fps)}</span>
      <Sep />
      <span data-testid="bitrate">{formatMbps(rates.bitrate)}</span>
      <Sep />
      <span data-testid="frame-count" data-pictures={decodedPictures}>
        {formatFrames(frameCount)}
      </span>
      <DroppedCount store={store} />
    </>
  );
}

function DroppedCount({ store }: { store: SessionStore }) {
  const dropped = useStore(store, (s) => s.droppedVideo + s.droppedAudio);
  if (dropped === 0) return null;
  return (
    <>
      <Sep />
      <span data-testid="dropped" className="text-yellow-400">
        {formatDropped(dropped)}
      </span>
    </>
  );
}

function ResourceRow({ store }: { store: SessionStore }) {
  const stats = useStore(store, (s) => s.remoteStats);
  if (!stats) return null;
  return (
    <div data-testid="resource-row" className="mt-2 flex items-center gap-2">
      <span>{formatCpu(stats)}</span>
      <Sep />
      <span>{formatRam(stats)}</span>
      <Sep />
      <span>{formatProcs(stats)}</span>
    </div>
  );
}

export function RecordingBadge({ store }: { store: SessionStore }) {
  const recording = useStore(store, (s) => s.recording);
  if (!recording) return null;
  return (
    <div
      data-testid="rec-badge"
      className={`absolute right-4 top-4 z-10 flex items-center gap-2 rounded-lg border border-red-500/40 bg-red-500/20 px-3 py-1.5 ${FROSTED}`}
    >
      <span className="inline-block h-2 w-2 animate-pulse rounded-full bg-red-500" />
      <span className="text-xs font-semibold text-red-400">REC</span>
    </div>
  );
}

// Shown from a decoder failure or a gap in the references until the next picture.
export function RecoveringNotice({ store }: { store: SessionStore }) {
  const recovering = useStore(store, (s) => s.recovering);
  if (!recovering) return null;
  return (
    <div
      role="status"
      data-testid="recovering-notice"
      className="pointer-events-none absolute inset-x-0 bottom-4 z-10 flex justify-center"
    >
      <span className="rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 text-xs text-yellow-400">
        Recovering video...
      </span>
    </div>
  );
}

// Opened from the indicator: the figures that tell where a session loses its time, updated
// about once a second, and one click to copy them as text.
export function StatsPanel({ store, onClose }: { store: SessionStore; onClose: () => void }) {
  const figures = useStore(
    store,
    useShallow((s) => ({
      fps: s.rates.fps,
      bitrate: s.rates.bitrate,
      decodedPictures: s.decodedPictures,
      droppedVideo: s.droppedVideo,
      droppedAudio: s.droppedAudio,
      skippedVideo: s.skippedVideo,
      rejectedMessages: s.rejectedMessages,
      recoveries: s.recoveries,
      reconnects: s.reconnects,
      videoFormat: s.videoFormat,
      streamStatus: s.streamStatus,
      recent: s.recent,
    })),
  );
  const lines = statsLines(figures);
  const copy = () => {
    navigator.clipboard?.writeText(statsText(lines)).then(
      () => store.getState().notify({ text: "Statistics copied" }),
      (err: unknown) => store.getState().notify({ text: "The statistics could not be copied", detail: String(err) }),
    );
  };
  const button = "rounded border border-surface-700 px-2 py-1 hover:text-white";
  // Opaque, so no picture shows through the figures; as tall as the window lets it be between
  // the indicator and the toolbar, its lines scrolling under the heading when that is too little.
  return (
    <div
      role="dialog"
      aria-labelledby="stats-panel-title"
      data-testid="stats-panel"
      data-from={figures.recent?.from}
      data-to={figures.recent?.to}
      className="absolute bottom-24 left-4 z-20 flex max-h-[calc(100%-9.5rem)] w-[38rem] max-w-[calc(100%-2rem)] flex-col rounded-lg border border-surface-700 bg-surface-950 text-xs text-surface-200 shadow-2xl"
    >
      <div className="flex shrink-0 items-center justify-between gap-2 border-b border-surface-700 px-3 py-2">
        <h2 id="stats-panel-title" className="text-sm font-medium text-white">
          Statistics
        </h2>
        <div className="flex gap-2">
          <button type="button" data-testid="stats-copy" onClick={copy} className={button}>
            Copy
          </button>
          <button type="button" data-testid="stats-close" onClick={onClose} className={button}>
            Close
          </button>
        </div>
      </div>
      <dl data-testid="stats-lines" className="grid min-h-0 grid-cols-[auto_1fr] gap-x-3 gap-y-1 overflow-auto whitespace-nowrap p-3">
        {lines.map(({ label, value, hint }) => (
          <div key={label} className="contents" title={hint}>
            <dt className="text-surface-400">{label}</dt>
            <dd data-testid="stats-value" data-label={label} className="font-mono">
              {value}
            </dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
