// How long the running recording has been going, hung under the record button so the bar keeps
// its size: m:ss, or h:mm:ss past the hour.
import { useEffect, useMemo, useState } from "react";
import { useStore } from "zustand";
import type { SessionStore } from "../../session/sessionStore";

export function elapsedText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

export function RecordingClock({ store }: { store: SessionStore }) {
  const recording = useStore(store, (s) => s.recording);
  // Taken in the render that shows the recording, so the clock comes with the badge, not a
  // render after it.
  const since = useMemo(() => (recording ? performance.now() : null), [recording]);
  const [now, setNow] = useState(0);
  useEffect(() => {
    if (since === null) return;
    const timer = setInterval(() => setNow(performance.now()), 1000);
    return () => clearInterval(timer);
  }, [since]);
  if (since === null) return null;
  return (
    <span
      role="timer"
      aria-label="Recording time"
      data-testid="recording-time"
      className="pointer-events-none absolute left-1/2 top-full mt-1 -translate-x-1/2 rounded bg-red-500/20 px-1 font-mono text-[10px] text-red-400"
    >
      {elapsedText(now - since)}
    </span>
  );
}
