// The keyboard's part of the toolbar: whether the desktop's shortcuts go to the remote machine
// (a click switches), and a menu of key combinations the desktop would otherwise keep.
import { Command, Keyboard, KeyboardOff } from "lucide-react";
import type { KeyboardEvent } from "react";
import { useStore } from "zustand";
import { KEEPS_KEYS } from "../../session/keyboardOwner";
import { CHORD_KEYS, CHORD_LABEL } from "../../session/releaseChord";
import type { SessionStore } from "../../session/sessionStore";
import { SPECIAL_KEYS, sendSpecialKey } from "../../session/specialKeys";
import { FOCUS_RING } from "./focusRing";
import { usePopup } from "./usePopup";

export const CHORD_HINT = `Press ${CHORD_LABEL} to give the keyboard back to this desktop`;
const CHORD_KEYS_TEXT = `Hold ${CHORD_LABEL} and press ${CHORD_KEYS.map((k) => `${k.label} ${k.does}`).join(", ")}.`;
export const CAPTURE_NOT_OFFERED =
  "This desktop does not let Velmora capture the keyboard: system shortcuts stay on this desktop. Send keys gives key combinations to the remote machine";

export function KeyboardCaptureButton(props: { store: SessionStore; onToggle(captured: boolean): void }) {
  const captured = useStore(props.store, (s) => s.keyboardCaptured);
  const offered = useStore(props.store, (s) => s.keyboardCaptureOffered);
  const title = captured
    ? `Keyboard captured: system shortcuts go to the remote machine. ${CHORD_HINT}. ${CHORD_KEYS_TEXT}`
    : offered
      ? `Keyboard not captured: system shortcuts stay on this desktop. Click to capture. ${CHORD_KEYS_TEXT}`
      : `${CAPTURE_NOT_OFFERED}. ${CHORD_KEYS_TEXT}`;
  return (
    <button
      type="button"
      data-testid="keyboard-capture"
      data-active={captured}
      data-offered={offered}
      title={title}
      aria-label={title}
      onClick={() => props.onToggle(captured)}
      className={`rounded-lg p-2 transition-colors hover:bg-surface-700 ${FOCUS_RING} ${captured ? "text-emerald-400" : "text-surface-400 hover:text-white"}`}
    >
      {captured ? <Keyboard size={16} /> : <KeyboardOff size={16} />}
    </button>
  );
}

// Up and down walk the menu's items, round at the ends.
function walkItems(e: KeyboardEvent<HTMLDivElement>) {
  const step = e.key === "ArrowDown" ? 1 : e.key === "ArrowUp" ? -1 : 0;
  if (step === 0) return;
  e.preventDefault();
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]')];
  const at = items.indexOf(document.activeElement as HTMLElement);
  items[(at + step + items.length) % items.length]?.focus();
}

export function SpecialKeysMenu() {
  const menu = usePopup();
  return (
    <div className="relative" ref={menu.container} onKeyDown={menu.onKeyDown}>
      <button
        type="button"
        data-testid="special-keys-button"
        title="Send keys"
        aria-label="Send keys"
        aria-haspopup="menu"
        aria-expanded={menu.open}
        onClick={menu.toggle}
        className={`rounded-lg p-2 text-surface-400 transition-colors hover:bg-surface-700 hover:text-white ${FOCUS_RING}`}
      >
        <Command size={16} />
      </button>
      {menu.open && (
        <div
          ref={menu.popup}
          role="menu"
          aria-label="Send keys"
          data-testid="special-keys-menu"
          {...{ [KEEPS_KEYS]: "open" }}
          onKeyDown={walkItems}
          className="absolute left-0 top-full mt-2 w-40 rounded-lg border border-surface-700 bg-surface-900 py-1 shadow-2xl"
        >
          {SPECIAL_KEYS.map((special) => (
            <button
              key={special.id}
              type="button"
              role="menuitem"
              data-testid={`special-key-${special.id}`}
              onClick={() => {
                sendSpecialKey(special);
                menu.close();
              }}
              className={`block w-full px-3 py-1.5 text-left text-sm text-surface-300 hover:bg-surface-700 hover:text-white focus:bg-surface-700 focus:text-white ${FOCUS_RING}`}
            >
              {special.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
