// Starting a lost stream again: the same session first; a session the relay refuses is
// replaced by a new one to the same machine. The caller has stopped the old stream before.
import { apiCreateSession, apiStartStream } from "../lib/host-api";
import type { StreamTarget } from "./streamPump";

// True once the stream runs. `target.sessionId` follows a new session as soon as it exists,
// and `onNewSession` hears of it. `cancelled` is asked after every wait; once it says so, the
// outcome is false.
export async function restartStream(
  target: StreamTarget,
  cancelled: () => boolean,
  onNewSession: (sessionId: string) => void,
): Promise<boolean> {
  const { serverUrl, token, machineId } = target;
  if (!token || !target.sessionId) return false;
  try {
    await apiStartStream(serverUrl, token, target.sessionId);
    return !cancelled();
  } catch (err) {
    console.error("Reconnect error:", err);
  }
  if (cancelled() || !machineId) return false;
  try {
    const { session_id } = await apiCreateSession(serverUrl, token, machineId);
    if (cancelled()) return false;
    target.sessionId = session_id;
    onNewSession(session_id);
    await apiStartStream(serverUrl, token, session_id);
  } catch (err) {
    console.error("Reconnect error:", err);
    return false;
  }
  return !cancelled();
}
