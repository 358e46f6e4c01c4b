// Whether the stream is sealed end to end, as the backend reports it: a lock that shows the
// short code to compare on a click, or a red badge when the session runs in the clear.
import { FROSTED } from "./frosted";
import { Lock, Shield, ShieldAlert } from "lucide-react";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { COMPARE_SENTENCE, NEW_KEYS_LINE, NOT_ENCRYPTED_LINE, WIDEST_LOCK_LABEL, lockView } from "../../session/encryptionLock";
import { KEEPS_KEYS } from "../../session/keyboardOwner";
import type { SessionStore } from "../../session/sessionStore";
import { FOCUS_RING } from "./focusRing";
import { usePopup } from "./usePopup";

// The label in a slot as wide as the widest label (drawn invisibly beside it, out of the text):
// the lock takes the same room whatever it says, so the bar never moves under the pointer.
function LockLabel({ label, testId }: { label: string; testId?: string }) {
  return (
    <span
      data-reserve={WIDEST_LOCK_LABEL}
      className="grid whitespace-nowrap before:invisible before:col-start-1 before:row-start-1 before:content-[attr(data-reserve)]"
    >
      <span data-testid={testId} className="col-start-1 row-start-1">
        {label}
      </span>
    </span>
  );
}

export function EncryptionLock({ store }: { store: SessionStore }) {
  const status = useStore(store, (s) => s.streamStatus);
  const panel = usePopup();
  const view = lockView(status);
  // The code the user last saw in the panel. A reconnect agrees new keys and so a new code: once
  // the user has compared one, a different one is worth saying.
  const [seenCode, setSeenCode] = useState<string | null>(null);
  const shownCode = panel.open ? view.shortCode : null;
  useEffect(() => {
    if (shownCode) setSeenCode(shownCode);
  }, [shownCode]);
  const newKeys = seenCode !== null && view.shortCode !== null && view.shortCode !== seenCode;

  if (view.state === "not_encrypted") {
    return (
      <span
        data-testid="encryption-lock"
        data-state={view.state}
        title={NOT_ENCRYPTED_LINE}
        role="img"
        aria-label={NOT_ENCRYPTED_LINE}
        className="flex items-center gap-1 rounded-lg bg-red-500/20 px-2 py-1.5 text-xs text-red-400"
      >
        <ShieldAlert size={14} />
        <LockLabel label={view.label} testId="encryption-badge" />
      </span>
    );
  }

  const encrypted = view.state === "encrypted";
  const open = panel.open && encrypted;
  return (
    <div className="relative" ref={panel.container} onKeyDown={panel.onKeyDown}>
      <button
        type="button"
        data-testid="encryption-lock"
        data-state={view.state}
        title={newKeys ? NEW_KEYS_LINE : encrypted ? `${view.label} - show the code to compare` : view.label}
        aria-label={newKeys ? `${view.label} - ${NEW_KEYS_LINE}` : encrypted ? `${view.label} - show the code to compare` : view.label}
        aria-expanded={open}
        aria-haspopup="dialog"
        disabled={!encrypted}
        onClick={panel.toggle}
        className={`flex items-center gap-1 rounded-lg px-2 py-1.5 text-xs transition-colors ${FOCUS_RING} ${
          newKeys ? "text-amber-300 hover:bg-surface-700" : encrypted ? "text-emerald-400 hover:bg-surface-700" : "text-surface-400"
        }`}
      >
        {encrypted ? <Lock size={14} aria-hidden /> : <Shield size={14} aria-hidden />}
        <LockLabel label={view.label} />
      </button>
      {newKeys && !open && (
        // Hangs under the lock, so the bar keeps its size.
        <p
          role="status"
          data-testid="new-keys-notice"
          className="pointer-events-none absolute left-0 top-full mt-2 w-max max-w-xs rounded-lg border border-amber-400/40 bg-surface-900 px-3 py-1.5 text-xs text-amber-300 shadow-2xl"
        >
          {NEW_KEYS_LINE}
        </p>
      )}
      {open && (
        <div
          ref={panel.popup}
          role="dialog"
          aria-label={view.label}
          tabIndex={-1}
          data-testid="short-code-panel"
          {...{ [KEEPS_KEYS]: "open" }}
          // Enter takes the only choice there is: done comparing.
          onKeyDown={(e) => {
            if (e.key === "Enter") panel.close();
          }}
          className={`absolute left-0 top-full mt-2 w-72 rounded-lg border border-surface-700 bg-surface-900 p-3 text-sm text-surface-300 shadow-2xl ${FOCUS_RING}`}
        >
          <p className="font-medium text-white">{view.label}</p>
          <p data-testid="short-code" className="my-2 font-mono text-lg tracking-wider text-emerald-400">
            {view.shortCode ?? "No code yet"}
          </p>
          <p className="text-xs">{COMPARE_SENTENCE}</p>
        </div>
      )}
    </div>
  );
}

// The plain-words line that stays on screen, toolbar hidden or not, while the stream is unsealed.
export function EncryptionWarning({ store }: { store: SessionStore }) {
  const unsealed = useStore(store, (s) => s.streamStatus?.encryption === "not_encrypted");
  if (!unsealed) return null;
  return (
    <div
      role="alert"
      data-testid="encryption-warning"
      // Below the toolbar's reach, so the bar never covers it however narrow the window.
      className={`absolute left-4 top-16 z-10 max-w-sm rounded-lg border border-red-500/40 bg-black/80 px-3 py-1.5 text-xs text-red-400 ${FROSTED}`}
    >
      {NOT_ENCRYPTED_LINE}
    </div>
  );
}
