// The failures the backend reports, as kind -> the text the page receives; {name} marks a value.
// The backend writes them from a table of its own; both are checked against one shared file,
// so a text changed on one side alone fails the tests. Rows are tried in this order.
export const FAILURE_TEXTS = {
  connection_failed: "Connection failed: {detail}",
  request_failed: "Request failed: {detail}",
  stream_connect_failed: "WebSocket connection failed: {detail}",
  key_exchange_not_sent: "Failed to send key exchange: {detail}",
  keygen_failed: "keygen failed",
  pubkey_failed: "pubkey failed",
  not_connected: "Not connected",
  send_failed: "Send failed: {detail}",
  encryption_failed: "Encryption failed",
  internal_error: "Internal error in command {command}",
  unauthorized: "Unauthorized (401)",
  unauthorized_because: "Unauthorized: {detail}",
  // The relay's own texts for a token it no longer accepts, passed on as it sends them.
  token_expired: "Invalid or expired token",
  token_missing: "Missing bearer token",
  unreadable_answer: "error decoding response body",
  answer_too_large: "error decoding response body: answer too large",
  unusable_url: "builder error for url ({url})",
  request_not_sent: "error sending request for url ({url}): {detail}",
  connect_timed_out: "connection timed out",
  answer_timed_out: "operation timed out",
  upgrade_refused: "{detail} (HTTP {status})",
  // A sign-in refused with the server's own text, and one whose answer was not a relay's.
  server_refused: "{detail} (server answered HTTP {status})",
  not_a_relay: "{detail} (HTTP {status}, not a relay's answer)",
  // A redirect refused: {target} is the server's address, quoted, or "unreadable address".
  redirected_away: "redirected to another server ({target})",
  too_many_redirects: "error following redirect for url ({url}): Maximum ({count}) redirects followed",
  // A proxy that stood in the way: {proxy} is its host and port, never its credentials.
  proxy_needs_credentials: "the proxy {proxy} asks for credentials (status {status})",
  proxy_credentials_refused: "the proxy {proxy} did not accept the credentials (status {status})",
  proxy_refused: "the proxy {proxy} refused the connection (status {status})",
  proxy_unreachable: "cannot reach the proxy {proxy}: {detail}",
  proxy_timed_out: "the proxy {proxy} did not open the tunnel in time",
  proxy_bad_answer: "the proxy {proxy} gave no usable answer: {detail}",
  proxy_spoke_first: "the proxy {proxy} sent data before the tunnel opened",
  proxy_unusable: "{detail} (set in {variable})",
} as const;

export type FailureKind = keyof typeof FAILURE_TEXTS;

export interface FailurePart {
  kind: FailureKind;
  /** The marks' values: a status as its digits; {detail} is read on as the next part. */
  values: Record<string, string>;
}

/** A failure text read from the outside in, and the text innermost that no kind matched. */
export interface ReadFailure {
  parts: FailurePart[];
  rest: string;
}

interface Pattern {
  kind: FailureKind;
  regex: RegExp;
  names: string[];
}

const MARK = /\{(\w+)\}/g;

function pattern(kind: FailureKind, text: string): Pattern {
  const names: string[] = [];
  let source = "";
  let at = 0;
  for (const mark of text.matchAll(MARK)) {
    source += escape(text.slice(at, mark.index));
    source += mark[1] === "status" ? "(\\d{3})" : "(.*?)";
    names.push(mark[1]);
    at = mark.index + mark[0].length;
  }
  return { kind, regex: new RegExp(`^${source}${escape(text.slice(at))}$`, "s"), names };
}

function escape(literal: string): string {
  return literal.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

const PATTERNS = (Object.entries(FAILURE_TEXTS) as [FailureKind, string][]).map(([kind, text]) => pattern(kind, text));

function readOne(text: string): FailurePart | null {
  for (const { kind, regex, names } of PATTERNS) {
    const match = regex.exec(text);
    if (match) return { kind, values: Object.fromEntries(names.map((name, i) => [name, match[i + 1]])) };
  }
  return null;
}

export function readFailure(text: string): ReadFailure {
  const parts: FailurePart[] = [];
  for (let rest = text; ; ) {
    const part = readOne(rest);
    if (!part) return { parts, rest };
    parts.push(part);
    if (part.values.detail === undefined) return { parts, rest: "" };
    rest = part.values.detail;
  }
}
