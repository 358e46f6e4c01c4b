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

const SHORT_CODE = /^\d{4} \d{4} \d{4} \d{4}$/;

export function lockView(status: StreamStatus | null): LockView {
  switch (status?.encryption) {
    case "encrypted": {
      const code = status.short_code;
      return { state: "encrypted", label: "End-to-end encrypted", shortCode: code && SHORT_CODE.test(code) ? code : null };
    }
    case "not_encrypted":
      return { state: "not_encrypted", label: "Not encrypted", shortCode: null };
    case "pending":
      return { state: "pending", label: "Agreeing a key...", shortCode: null };
    default:
      return { state: "unknown", label: "No stream", shortCode: null };
  }
}
