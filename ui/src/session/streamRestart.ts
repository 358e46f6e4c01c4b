// Starting a lost stream again: the same session first; a session the relay refuses is
// replaced by a new one to the same machine. The caller has stopped the old stream before.
import { apiCreateSession, apiStartStream } from "../lib/host-api";
import { errorText } from "../lib/errorText";
import type { StreamTarget } from "./streamPump";

// True once the stream runs. `target.sessionId` follows a new session as soon as it exists,
// and `onNewSession` hears of it. `cancelled` is asked after every wait; once it says so, the
// outcome is false. `onFailure` hears why an attempt that was not cancelled failed.
export async function restartStream(
  target: StreamTarget,
  cancelled: () => boolean,
  onNewSession: (sessionId: string) => void,
  onFailure: (text: string) => void,
): Promise<boolean> {
  const { serverUrl, token, machineId } = target;
  if (!token || !target.sessionId) return false;
  try {
    await apiStartStream(serverUrl, token, target.sessionId);
    return !cancelled();
  } catch (err) {
    console.error("Reconnect error:", err);
    if (cancelled()) return false;
    if (!machineId) {
      onFailure(errorText(err));
      return false;
    }
  }
  try {
    const { session_id } = await apiCreateSession(serverUrl, token, machineId);
    if (cancelled()) return false;
    target.sessionId = session_id;
    onNewSession(session_id);
    await apiStartStream(serverUrl, token, session_id);
  } catch (err) {
    console.error("Reconnect error:", err);
    if (!cancelled()) onFailure(errorText(err));
    return false;
  }
  return !cancelled();
}
