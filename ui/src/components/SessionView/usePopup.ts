// A popup of the toolbar (a menu, a panel), opened and closed by its button. While open it holds
// the keys and the focus; Escape or a click elsewhere closes it, and the focus goes back to
// where it was (the button when opened from the keyboard, nowhere when opened by a click).
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";

export function usePopup() {
  const [open, setOpen] = useState(false);
  const container = useRef<HTMLDivElement>(null);
  const popup = useRef<HTMLDivElement>(null);
  const returnTo = useRef<Element | null>(null);

  const close = useCallback(() => setOpen(false), []);
  const toggle = useCallback(() => {
    setOpen((was) => {
      if (!was) returnTo.current = document.activeElement;
      return !was;
    });
  }, []);

  useEffect(() => {
    if (!open) return;
    const el = popup.current;
    (el?.querySelector<HTMLElement>("button:not([disabled])") ?? el)?.focus();
    // The click that closes the popup does nothing else: the remote machine does not get it.
    const onPress = (e: MouseEvent) => {
      if (container.current?.contains(e.target as Node)) return;
      e.stopPropagation();
      setOpen(false);
    };
    document.addEventListener("mousedown", onPress, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      const back = returnTo.current;
      if (back instanceof HTMLElement && back !== document.body && back.isConnected) back.focus();
      else if (document.activeElement instanceof HTMLElement && container.current?.contains(document.activeElement)) {
        document.activeElement.blur();
      }
    };
  }, [open]);

  // Escape closes this popup only, not the toolbar's hold on the keys.
  const onKeyDown = useCallback((e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.stopPropagation();
    e.preventDefault();
    setOpen(false);
  }, []);

  return { open, toggle, close, container, popup, onKeyDown };
}
