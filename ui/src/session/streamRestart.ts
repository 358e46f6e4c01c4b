// Starting a lost stream again: the same session first; a session the relay refuses is
// replaced by a new one to the same machine. The caller has stopped the old stream before.
import { apiCreateSession, apiStartStream } from "../lib/host-api";
import { errorText } from "../lib/errorText";
import { refusesSession } from "./reconnectPolicy";
import type { AttemptOutcome } from "./reconnector";
import type { StreamTarget } from "./streamPump";

// "connected" or "created" once the stream runs. With `newSession` (the relay refused the
// old id already) the old session is not tried again. `target.sessionId` follows a new
// session as soon as it exists, and `onNewSession` hears of it. `cancelled` is asked after
// every wait; once it says so, the outcome is "failed". `onFailure` hears why an attempt that
// was not cancelled failed.
export async function restartStream(
  target: StreamTarget,
  newSession: boolean,
  cancelled: () => boolean,
  onNewSession: (sessionId: string) => void,
  onFailure: (text: string) => void,
): Promise<AttemptOutcome> {
  const { serverUrl, token, machineId } = target;
  if (!token || !target.sessionId) return "failed";
  if (!newSession || !machineId) {
    try {
      await apiStartStream(serverUrl, token, target.sessionId);
      return cancelled() ? "failed" : "connected";
    } catch (err) {
      console.error("Reconnect error:", err);
      if (cancelled()) return "failed";
      const error = errorText(err);
      // Anything but a refusal of the id (a relay out of reach, a timeout) may pass: the
      // same session is tried again after the next wait.
      if (!machineId || !refusesSession({ kind: "notStarted", error })) {
        onFailure(error);
        return "failed";
      }
    }
  }
  if (!machineId) return "failed";
  try {
    const { session_id } = await apiCreateSession(serverUrl, token, machineId);
    if (cancelled()) return "failed";
    target.sessionId = session_id;
    onNewSession(session_id);
    await apiStartStream(serverUrl, token, session_id);
  } catch (err) {
    console.error("Reconnect error:", err);
    if (!cancelled()) onFailure(errorText(err));
    return "failed";
  }
  return cancelled() ? "failed" : "created";
}
