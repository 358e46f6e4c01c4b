// Turning a command's rejection into words for the user: a short sentence first, the lower
// layer's own text underneath for whoever has to look into it.

import { errorText } from "./errorText";
import { readFailure, type FailureKind, type ReadFailure } from "./failureKinds";

export interface FailureText {
  summary: string;
  /** The technical text, or null when the summary already says everything. */
  detail: string | null;
}

export const SIGN_IN_EXPIRED = "Your sign-in has expired. Please sign in again.";
export const SERVER_UNREACHABLE = "Can't reach the server.";

// The backend's marks on a 401 answer, alone or as the reason a stream could not open, and the
// relay's own texts for a token it no longer accepts, which the backend passes on as they came.
const UNAUTHORIZED: FailureKind[] = ["unauthorized", "unauthorized_because"];
const TOKEN_REFUSED: FailureKind[] = ["token_expired", "token_missing"];
const TRANSPORT: FailureKind[] = ["connection_failed", "request_failed"];
// The backend names a limit that passed by its kind, whatever curl or the system said.
const TIMED_OUT: FailureKind[] = ["connect_timed_out", "answer_timed_out"];
// A proxy (from http_proxy, https_proxy, all_proxy) that stood in the way.
const PROXY: FailureKind[] = [
  "proxy_needs_credentials",
  "proxy_credentials_refused",
  "proxy_refused",
  "proxy_unreachable",
  "proxy_timed_out",
  "proxy_bad_answer",
  "proxy_spoke_first",
  "proxy_unusable",
];
export const PROXY_REFUSED = "The proxy did not let the connection through. Check the proxy settings (http_proxy, https_proxy, no_proxy).";

function read(reason: unknown): ReadFailure {
  return readFailure(errorText(reason));
}

function has(failure: ReadFailure, kinds: FailureKind[]): boolean {
  return failure.parts.some((part) => kinds.includes(part.kind));
}

/** The HTTP status with which the relay refused a stream's upgrade, or null. */
export function upgradeRefusal(reason: unknown): number | null {
  const [outer, inner] = read(reason).parts;
  if (outer?.kind !== "stream_connect_failed" || inner?.kind !== "upgrade_refused") return null;
  return Number(inner.values.status);
}

export function isExpiredSignIn(reason: unknown): boolean {
  const [outer, inner] = readFailure(errorText(reason).trim()).parts;
  if (outer?.kind === "stream_connect_failed") return inner !== undefined && UNAUTHORIZED.includes(inner.kind);
  return outer !== undefined && (UNAUTHORIZED.includes(outer.kind) || TOKEN_REFUSED.includes(outer.kind));
}

/** True when the request never got an answer from the server (refused, unresolved, timed out). */
export function isTransportFailure(reason: unknown): boolean {
  const outer = read(reason).parts[0];
  return outer !== undefined && TRANSPORT.includes(outer.kind);
}

export function describeFailure(reason: unknown): FailureText {
  const text = errorText(reason);
  const failure = readFailure(text);
  if (isTransportFailure(text)) {
    let summary = `${SERVER_UNREACHABLE} Check the server URL and your network.`;
    if (has(failure, PROXY)) summary = PROXY_REFUSED;
    else if (has(failure, TIMED_OUT)) summary = "The server did not answer in time.";
    else if (has(failure, ["unusable_url"])) summary = "The server URL is not valid.";
    return { summary, detail: text };
  }
  if (failure.parts.length === 1 && failure.parts[0].kind === "unreadable_answer") {
    return { summary: "The server's answer could not be read. Check the server URL.", detail: text };
  }
  if (isExpiredSignIn(text)) return { summary: SIGN_IN_EXPIRED, detail: null };
  return { summary: text, detail: null };
}

/**
 * A refused sign-in or registration: the text the server or the backend gave stays the summary;
 * below it, the status, and where the viewer asked when that is what went wrong. `asked` is the
 * address of the request.
 */
export function describeSignInFailure(reason: unknown, asked: string): FailureText {
  const outer = read(reason).parts[0];
  if (outer?.kind === "not_a_relay") {
    return {
      summary: outer.values.detail,
      detail: `${asked} did not answer as a Velmora relay (HTTP ${outer.values.status}). Check the server URL.`,
    };
  }
  if (outer?.kind === "server_refused") {
    const status = outer.values.status;
    const looked =
      status === "404"
        ? `Nothing was found at ${asked} (HTTP 404). The viewer adds /api/auth/... to the server URL itself; check that the URL is only the server's address.`
        : `HTTP ${status} from ${asked}`;
    return { summary: outer.values.detail || `The server refused (HTTP ${status}).`, detail: looked };
  }
  return describeFailure(reason);
}
