// A user name or password written into the server URL ("http://user:pass@host"). Velmora signs
// in with its own fields, so the form refuses such an address, and the stored sign-in record
// never keeps that part, whatever was typed.

export const USER_INFO_REFUSED =
  "The server URL cannot hold a user name or password (the part before @). Sign in with the fields below.";

// Where the host part lies: after "scheme://" when there is one, up to the path, query or fragment.
function hostPart(url: string): { start: number; end: number } {
  const scheme = /^[a-z][a-z0-9+.-]*:\/\//i.exec(url);
  const start = scheme ? scheme[0].length : 0;
  const rest = url.slice(start).search(/[/?#]/);
  return { start, end: rest === -1 ? url.length : start + rest };
}

/** The position just after the user information's "@", or -1 when there is none. */
function userInfoEnd(url: string): number {
  const { start, end } = hostPart(url);
  const at = url.lastIndexOf("@", end - 1);
  return at >= start ? at + 1 : -1;
}

export function hasUserInfo(url: string): boolean {
  return userInfoEnd(url) !== -1;
}

/** The URL with its user name and password left out. */
export function withoutUserInfo(url: string): string {
  const end = userInfoEnd(url);
  return end === -1 ? url : url.slice(0, hostPart(url).start) + url.slice(end);
}
