// The server URL as the user typed it, made fit to send: spaces and trailing slashes go (a
// trailing slash doubles the one in front of every API path), and only http and https pass.

export type ServerUrlCheck = { ok: true; url: string } | { ok: false; message: string };

const SCHEME = /^(https?):\/\//i;

export function normalizeServerUrl(typed: string): ServerUrlCheck {
  const trimmed = typed.trim();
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
  return { ok: true, url: `${scheme[1].toLowerCase()}://${rest}` };
}
