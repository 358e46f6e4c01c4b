// The server URL as the user typed it, made fit to send: spaces and trailing slashes go (a
// trailing slash doubles the one in front of every API path), an address without a scheme is
// taken as https (and the screen says so), and only http and https pass.

// assumedHttps: the user gave no scheme and https was put in front.
export type ServerUrlCheck = { ok: true; url: string; assumedHttps: boolean } | { ok: false; message: string };

const SCHEME = /^(https?):\/\//i;
// A host (a name, an address, or "[" of an IPv6 one) and perhaps a port, with no scheme: not
// "ftp://", not a scheme with its slashes mistyped ("http:/relay").
const HOST_FIRST = /^[a-z0-9[]/i;
const SCHEME_LIKE = /^[a-z][a-z0-9+.-]*:(?!\d)/i;

export function normalizeServerUrl(typed: string): ServerUrlCheck {
  let trimmed = typed.trim();
  const assumedHttps = HOST_FIRST.test(trimmed) && !SCHEME_LIKE.test(trimmed);
  if (assumedHttps) trimmed = `https://${trimmed}`;
  const scheme = SCHEME.exec(trimmed);
  if (!scheme) {
    return { ok: false, message: "The server URL must start with http:// or https://." };
  }
  const rest = trimmed.slice(scheme[0].length).replace(/\/+$/, "");
  if (rest === "" || rest.startsWith("/")) {
    return { ok: false, message: "The server URL needs the server's address after http:// or https://." };
  }
  if (/\s/.test(rest)) {
    return { ok: false, message: "The server URL cannot contain spaces." };
  }
  return { ok: true, url: `${scheme[1].toLowerCase()}://${rest}`, assumedHttps };
}
