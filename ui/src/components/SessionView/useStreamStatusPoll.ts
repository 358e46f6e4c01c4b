// Asks the backend about the stream's sealing every second, and keeps a changed answer in the
// store. A failed poll leaves the last answer in place.
import { useEffect } from "react";
import { apiGetStreamStatus, type StreamStatus } from "../../lib/host-api";
import type { SessionStore } from "../../session/sessionStore";

export const STREAM_STATUS_POLL_MS = 1000;

const same = (a: StreamStatus | null, b: StreamStatus | null) =>
  a === b || (a !== null && b !== null && a.encryption === b.encryption && a.reason === b.reason && a.short_code === b.short_code);

export function useStreamStatusPoll(store: SessionStore, active: boolean): void {
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => {
      apiGetStreamStatus().then(
        (status) => {
          const next = status && typeof status === "object" ? status : null;
          const state = store.getState();
          if (!same(next, state.streamStatus)) state.streamStatusCame(next);
        },
        () => {},
      );
    }, STREAM_STATUS_POLL_MS);
    return () => clearInterval(timer);
  }, [store, active]);
}
