// Asks for the remote machine's statistics on a fixed period, without waiting for the previous
// answer. A null or failed answer leaves the last record in place.
import { apiGetRemoteStats, type RemoteStats } from "../lib/host-api";

export const STATS_POLL_MS = 2000;

// Returns the function that stops the polling.
export function pollRemoteStats(onStats: (stats: RemoteStats) => void): () => void {
  const timer = setInterval(() => {
    apiGetRemoteStats().then(
      (stats) => {
        if (stats) onStats(stats);
      },
      () => {},
    );
  }, STATS_POLL_MS);
  return () => clearInterval(timer);
}
