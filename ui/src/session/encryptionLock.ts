// What the lock shows for the backend's view of the stream's sealing. Only the backend can tell:
// the page never sees a message before it has been opened.
import type { StreamStatus } from "../lib/host-api";

export type LockState = "unknown" | "pending" | "encrypted" | "not_encrypted";

export interface LockView {
  state: LockState;
  label: string;
  // The code to compare with the remote machine's, once there is one.
  shortCode: string | null;
}

export const NOT_ENCRYPTED_LINE = "The remote machine did not agree a key; this session is not encrypted";
export const COMPARE_SENTENCE =
  "Compare this code with the one shown on the remote machine; if they differ, someone between you can read this session.";

// Said beside the lock when the code changed (a new key exchange) after the user had looked at it.
export const NEW_KEYS_LINE = "New keys after reconnecting: compare the code again";

// Until the key exchange ends the lock claims neither sealed nor in the clear.
export const SECURING = "Securing...";

// The lock keeps the room of its widest label, whichever it shows.
export const WIDEST_LOCK_LABEL = "End-to-end encrypted";

const SHORT_CODE = /^\d{4} \d{4} \d{4} \d{4}$/;

export function lockView(status: StreamStatus | null): LockView {
  switch (status?.encryption) {
    case "encrypted": {
      const code = status.short_code;
      return { state: "encrypted", label: WIDEST_LOCK_LABEL, shortCode: code && SHORT_CODE.test(code) ? code : null };
    }
    case "not_encrypted":
      return { state: "not_encrypted", label: "Not encrypted", shortCode: null };
    case "pending":
      return { state: "pending", label: SECURING, shortCode: null };
    default:
      return { state: "unknown", label: SECURING, shortCode: null };
  }
}

