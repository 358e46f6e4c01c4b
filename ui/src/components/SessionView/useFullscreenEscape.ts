// In full screen with the keyboard captured, the shell hands Escape to the page instead of
// leaving full screen with it. It is played into the page as the key itself, so it goes where
// any key goes (to the remote machine, or to our dialog or toolbar when they hold the keys);
// held for ESCAPE_HOLD_MS it leaves full screen.
import { useEffect } from "react";
import { onShellEvent } from "../../lib/shell";

export const ESCAPE_HOLD_MS = 2000;

function playEscape(released: boolean, repeat: boolean) {
  const target = document.activeElement ?? document.body;
  const init = { key: "Escape", code: "Escape", repeat, bubbles: true, cancelable: true };
  target.dispatchEvent(new KeyboardEvent(released ? "keyup" : "keydown", init));
}

export function useFullscreenEscape(): void {
  useEffect(() => {
    let hold: ReturnType<typeof setTimeout> | undefined;
    const stopHold = () => {
      clearTimeout(hold);
      hold = undefined;
    };
    const stop = onShellEvent("velmora-escape", (detail) => {
      const released = detail?.released === true;
      playEscape(released, detail?.repeat === true);
      if (released) return stopHold();
      if (hold !== undefined || detail?.repeat) return;
      hold = setTimeout(() => {
        hold = undefined;
        if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
      }, ESCAPE_HOLD_MS);
    });
    // A held Escape whose release the page will not see (the window lost the keyboard).
    window.addEventListener("blur", stopHold);
    return () => {
      stop();
      stopHold();
      window.removeEventListener("blur", stopHold);
    };
  }, []);
}
