// Turning a command's rejection into words for the user: a short sentence first, the lower
// layer's own text underneath for whoever has to look into it.

import { errorText } from "./errorText";

export interface FailureText {
  summary: string;
  /** The technical text, or null when the summary already says everything. */
  detail: string | null;
}

// What the relay answers when it no longer accepts the bearer token; the backend passes the
// server's own text through, and marks any other answer with status 401 "Unauthorized".
const EXPIRED_SIGN_IN_TEXTS = new Set(["Invalid or expired token", "Missing bearer token"]);
const UNAUTHORIZED = /^(WebSocket connection failed: )?Unauthorized\b/;

export const SIGN_IN_EXPIRED = "Your sign-in has expired. Please sign in again.";
export const SERVER_UNREACHABLE = "Can't reach the server.";

const TRANSPORT_PREFIXES = ["Connection failed: ", "Request failed: "];
const DECODE_ERROR = "error decoding response body";

// The backend names the HTTP status of a refused WebSocket upgrade (other than 401, which is
// the expired sign-in above) at the end of its text.
const UPGRADE_REFUSAL = /^WebSocket connection failed: .*\(HTTP (\d{3})\)$/;

/** The HTTP status with which the relay refused a stream's upgrade, or null. */
export function upgradeRefusal(reason: unknown): number | null {
  const match = UPGRADE_REFUSAL.exec(errorText(reason));
  return match ? Number(match[1]) : null;
}

export function isExpiredSignIn(reason: unknown): boolean {
  const text = errorText(reason).trim();
  return EXPIRED_SIGN_IN_TEXTS.has(text) || UNAUTHORIZED.test(text);
}

/** True when the request never got an answer from the server (refused, unresolved, timed out). */
export function isTransportFailure(reason: unknown): boolean {
  const text = errorText(reason);
  return TRANSPORT_PREFIXES.some((prefix) => text.startsWith(prefix));
}

export function describeFailure(reason: unknown): FailureText {
  const text = errorText(reason);
  if (isTransportFailure(text)) {
    let summary = `${SERVER_UNREACHABLE} Check the server URL and your network.`;
    if (/timed out|timeout/i.test(text)) summary = "The server did not answer in time.";
    else if (text.includes("builder error for url")) summary = "The server URL is not valid.";
    return { summary, detail: text };
  }
  if (text === DECODE_ERROR) {
    return { summary: "The server's answer could not be read. Check the server URL.", detail: text };
  }
  if (isExpiredSignIn(text)) return { summary: SIGN_IN_EXPIRED, detail: null };
  return { summary: text, detail: null };
}
