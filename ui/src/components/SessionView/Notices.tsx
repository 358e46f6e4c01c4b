// Brief messages over the session screen: the last action's outcome (a clipboard sync), what a
// quiet stream is waiting for, and how to leave full screen and give the keyboard back, for a few
// seconds after entering full screen.
import { FROSTED } from "./frosted";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import type { SessionStore } from "../../session/sessionStore";
import { WAITING_TEXT } from "../../session/silence";
import { CHORD_HINT } from "./KeyboardControls";
import { ESCAPE_HOLD_MS } from "./useFullscreenEscape";

export const NOTICE_MS = 4000;
// Long enough to read both sentences.
export const CHORD_HINT_MS = 6000;

export function BriefNoticeView({ store }: { store: SessionStore }) {
  const notice = useStore(store, (s) => s.notice);
  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => {
      store.getState().dismissNotice(notice);
    }, NOTICE_MS);
    return () => clearTimeout(timer);
  }, [notice, store]);
  if (!notice) return null;
  return (
    <div
      role="status"
      data-testid="session-notice"
      // Above the indicator's box (two rows at most), so a notice never covers the stream's status.
      className={`absolute bottom-24 left-1/2 z-30 max-w-md -translate-x-1/2 rounded-lg border bg-surface-900/90 px-3 py-2 text-sm ${FROSTED} ${
        notice.detail ? "border-red-500/40 text-red-400" : "border-surface-700 text-surface-200"
      }`}
    >
      <p data-testid="session-notice-text">{notice.text}</p>
      {notice.detail && <p className="mt-1 break-words font-mono text-xs opacity-70">{notice.detail}</p>}
    </div>
  );
}

// Up while the stream is quiet; it goes by itself when messages come again.
export function WaitingNotice({ store }: { store: SessionStore }) {
  const waiting = useStore(store, (s) => s.waiting);
  if (!waiting) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 top-1/3 z-20 flex justify-center">
      <span
        role="status"
        data-testid="waiting-notice"
        data-waiting={waiting.for}
        data-quiet-ms={waiting.quietMs}
        className={`rounded-lg border border-surface-700 bg-black/80 px-4 py-2 text-sm text-yellow-400 ${FROSTED}`}
      >
        {WAITING_TEXT[waiting.for]}
      </span>
    </div>
  );
}

// Full screen keeps Escape only while the keyboard is not captured; captured, a short Escape is
// the remote machine's.
export function fullscreenHint(captured: boolean): string {
  const escape = captured
    ? `Escape goes to the remote machine: hold it for ${ESCAPE_HOLD_MS / 1000} seconds to leave full screen.`
    : "Press Escape to leave full screen.";
  return `${escape} ${CHORD_HINT}.`;
}

export function ChordHint({ isFullscreen, store }: { isFullscreen: boolean; store: SessionStore }) {
  const captured = useStore(store, (s) => s.keyboardCaptured);
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!isFullscreen) {
      setShown(false);
      return;
    }
    setShown(true);
    const timer = setTimeout(() => setShown(false), CHORD_HINT_MS);
    return () => clearTimeout(timer);
  }, [isFullscreen]);
  if (!shown) return null;
  return (
    <div
      role="status"
      data-testid="chord-hint"
      className="pointer-events-none absolute left-1/2 top-1/3 z-30 w-max max-w-[min(28rem,90vw)] -translate-x-1/2 rounded-xl bg-black/80 px-4 py-3 text-center text-sm text-white"
    >
      {fullscreenHint(captured)}
    </div>
  );
}
