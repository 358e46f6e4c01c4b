// Shown until the pointer has rested for hideMs; shown again when it moves. Shown at first, and
// not hidden before the first move.
import { useCallback, useEffect, useRef, useState } from "react";

export function useAutoHide(hideMs: number): [shown: boolean, onPointerMoved: () => void] {
  const [shown, setShown] = useState(true);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const onPointerMoved = useCallback(() => {
    setShown(true);
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => setShown(false), hideMs);
  }, [hideMs]);

  return [shown, onPointerMoved];
}
