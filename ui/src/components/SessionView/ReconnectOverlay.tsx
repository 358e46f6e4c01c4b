// Over the last picture, dimmed, while a lost stream is being brought back: which attempt is
// running, and the two ways out. After the last attempt it says so and leaves the buttons.
import { useStore } from "zustand";
import { reconnectShown } from "../../session/reconnectPolicy";
import type { SessionStore } from "../../session/sessionStore";

export interface ReconnectOverlayProps {
  store: SessionStore;
  onReconnectNow(): void;
  onBack(): void;
}

export function ReconnectOverlay({ store, onReconnectNow, onBack }: ReconnectOverlayProps) {
  const state = useStore(store, (s) => s.reconnect);
  const failure = useStore(store, (s) => s.reconnectFailure);
  if (!reconnectShown(state)) return null;
  const attempt = "attempt" in state ? state.attempt : null;
  return (
    <div
      data-testid="reconnect-overlay"
      data-phase={state.phase}
      data-attempt={attempt ?? undefined}
      className="absolute inset-0 z-10 flex items-center justify-center bg-black/60"
    >
      <div
        role="status"
        className="flex max-w-md flex-col items-center gap-4 rounded-xl border border-surface-700 bg-surface-900/90 px-6 py-5 text-center shadow-2xl"
      >
        {attempt !== null ? (
          <p data-testid="reconnect-text" className="text-sm font-medium text-white">
            Connection lost - reconnecting (attempt {attempt})...
          </p>
        ) : (
          <p data-testid="reconnect-text" className="text-sm font-medium text-white">
            Connection lost. Velmora stopped trying to reconnect; try again, or go back to the machine list.
          </p>
        )}
        {failure && (
          <p data-testid="reconnect-failure" className="break-words font-mono text-xs text-red-400">
            {failure}
          </p>
        )}
        <div className="flex gap-2">
          <button
            type="button"
            data-testid="reconnect-now"
            onClick={onReconnectNow}
            disabled={state.phase === "attempting" || state.phase === "resuming"}
            className="rounded-lg bg-accent-hover px-3 py-1.5 text-sm font-medium text-white transition-colors hover:bg-blue-700 disabled:opacity-50"
          >
            Reconnect now
          </button>
          <button
            type="button"
            data-testid="reconnect-back"
            onClick={onBack}
            className="rounded-lg bg-surface-700 px-3 py-1.5 text-sm font-medium text-surface-300 transition-colors hover:bg-surface-600 hover:text-white"
          >
            Back to machines
          </button>
        </div>
      </div>
    </div>
  );
}
