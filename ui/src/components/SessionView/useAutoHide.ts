// Shown until the pointer has rested for hideMs; shown again when it moves. Shown at first, and
// not hidden before the first move. Never hidden while pinned (the pointer or the focus is on
// the toolbar, or one of its menus is open); the rest begins when the pin is let go. `holds`
// is asked when the rest is over: true keeps it shown until the next move.
import { useCallback, useEffect, useRef, useState } from "react";

export function useAutoHide(
  hideMs: number,
  pinned = false,
  holds: () => boolean = () => false,
): [shown: boolean, onPointerMoved: () => void] {
  const [shown, setShown] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const moved = useRef(false);
  const pin = useRef(pinned);
  pin.current = pinned;
  const held = useRef(holds);
  held.current = holds;

  const stop = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  const rest = useCallback(() => {
    stop();
    if (!pin.current) timer.current = setTimeout(() => setShown(held.current()), hideMs);
  }, [hideMs]);

  useEffect(() => stop, []);
  useEffect(() => {
    if (pinned) {
      stop();
      setShown(true);
    } else if (moved.current) {
      rest();
    }
  }, [pinned, rest]);

  const onPointerMoved = useCallback(() => {
    moved.current = true;
    setShown(true);
    rest();
  }, [rest]);

  return [shown, onPointerMoved];
}
