// While the screen is open the window asks before it closes: the shell sends a close request,
// which is acknowledged at once so the shell does not close on its own, and the user decides.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { onShellEvent, shellRequest } from "../../lib/shell";
import { closeWithSession, type ClosingSession } from "../../session/closeFlow";

export interface CloseGuard {
  asking: boolean;
  closing: boolean;
  cancel(): void;
  confirm(): void;
}

// onNotClosed: the window stayed (the shell refused); the session has ended all the same.
export function useCloseGuard(session: RefObject<ClosingSession | null>, onNotClosed: () => void): CloseGuard {
  const [asking, setAsking] = useState(false);
  const [closing, setClosing] = useState(false);

  useEffect(() => {
    void shellRequest("close_guard", { live: true });
    const stop = onShellEvent("velmora-close-request", () => {
      void shellRequest("close_ack", {});
      setAsking(true);
    });
    return () => {
      stop();
      void shellRequest("close_guard", { live: false });
    };
  }, []);

  const cancel = useCallback(() => setAsking(false), []);
  const confirm = useCallback(() => {
    setClosing(true);
    void closeWithSession(session.current).then((closed) => {
      if (closed) return;
      setClosing(false);
      setAsking(false);
      onNotClosed();
    });
  }, [session, onNotClosed]);
  return { asking, closing, cancel, confirm };
}
