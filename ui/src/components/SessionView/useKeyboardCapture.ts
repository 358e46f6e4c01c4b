// Asks the window to hold back the desktop's own shortcuts (Alt+Tab, Super, ...) while the
// session screen has the focus, so they reach the remote machine. The shell reports the real
// state, and whether the desktop offers capture at all, which the store keeps. The release chord gives the keyboard back until the window
// gets the focus again or the user asks for it.
import { useCallback, useEffect, useState } from "react";
import { onShellEvent, shellRequest } from "../../lib/shell";
import type { SessionStore } from "../../session/sessionStore";
import { CAPTURE_NOT_OFFERED } from "./KeyboardControls";

export interface KeyboardCapture {
  release(): void;
  resume(): void;
}

export function useKeyboardCapture(store: SessionStore): KeyboardCapture {
  const [focused, setFocused] = useState(() => document.hasFocus());
  const [released, setReleased] = useState(false);

  useEffect(() => {
    const onFocus = () => {
      setFocused(true);
      setReleased(false);
    };
    const onBlur = () => setFocused(false);
    window.addEventListener("focus", onFocus);
    window.addEventListener("blur", onBlur);
    const stop = onShellEvent("velmora-keyboard-capture", (detail) => {
      // The notice is said once, when the shell first tells; the button's tooltip keeps saying it.
      store.getState().keyboardCaptureReported({
        captured: detail?.active === true,
        offered: detail?.offered !== false,
        notOfferedNotice: CAPTURE_NOT_OFFERED,
      });
    });
    return () => {
      window.removeEventListener("focus", onFocus);
      window.removeEventListener("blur", onBlur);
      stop();
    };
  }, [store]);

  const wanted = focused && !released;
  useEffect(() => {
    void shellRequest("keyboard_capture", { on: wanted });
  }, [wanted]);
  // Leaving the screen always gives the keyboard back.
  useEffect(() => () => void shellRequest("keyboard_capture", { on: false }), []);

  const release = useCallback(() => setReleased(true), []);
  const resume = useCallback(() => setReleased(false), []);
  return { release, resume };
}
