// Sign-in state. The data fields live in local storage; the bearer token never does: it goes to
// the platform's protected credential storage through the host bridge.
import { create } from "zustand";
import { hostBridge } from "../lib/host-bridge";
import { SIGN_IN_EXPIRED } from "../lib/failures";
import { onTokenRefused } from "../lib/host-api";
import { withoutUserInfo } from "../lib/serverUrlUserInfo";

export const STORAGE_KEY = "auth-storage";
export const STORAGE_VERSION = 0;
export const DEFAULT_SERVER_URL = "http://localhost:8080";

export interface AuthData {
  token: string | null;
  userId: string | null;
  username: string | null;
  serverUrl: string;
}

/** Why the user was signed out other than by choice. */
export type SignOutReason = "expired";

const SIGN_OUT_NOTICES: Record<SignOutReason, string> = { expired: SIGN_IN_EXPIRED };

// The reason decides; its words go with it for the sign-in screen.
const signedOutBecause = (reason: SignOutReason | null) => ({
  signOutReason: reason,
  notice: reason === null ? null : SIGN_OUT_NOTICES[reason],
});

export interface AuthState extends AuthData {
  /** False until the stored state has been read; the page draws a neutral frame meanwhile. */
  restored: boolean;
  /**
   * Why the user was signed out, until the user signs in again; kept across a reload (as a flag
   * in the record).
   */
  signOutReason: SignOutReason | null;
  /** The words of `signOutReason`, shown on the sign-in screen. */
  notice: string | null;
  /**
   * While the stored state is read: the user name of a sign-in that the stored record says is
   * still on (the page draws the list's frame for it at once); null otherwise.
   */
  startingAs: string | null;
  login(token: string, userId: string, username: string): void;
  logout(): void;
  /**
   * The server refused `token`: sign out, keeping the user name and server URL for the next
   * sign-in. A refusal of a token that is no longer the current one changes nothing.
   */
  expire(token: string): void;
  setServerUrl(url: string): void;
}

const defaults: AuthData = { token: null, userId: null, username: null, serverUrl: DEFAULT_SERVER_URL };

export const useAuthStore = create<AuthState>()((set, get) => ({
  ...defaults,
  restored: false,
  ...signedOutBecause(null),
  startingAs: null,
  login: (token, userId, username) => set({ token, userId, username, ...signedOutBecause(null) }),
  // The user name stays for the next sign-in, as the server URL does.
  logout: () => set({ token: null, userId: null, ...signedOutBecause(null) }),
  expire: (token) => {
    if (token && get().token === token) set({ token: null, userId: null, ...signedOutBecause("expired") });
  },
  setServerUrl: (serverUrl) => set({ serverUrl }),
}));

onTokenRefused((token) => useAuthStore.getState().expire(token));

interface StoredRecord {
  data: Partial<AuthData>;
  /** A token kept in the record itself by an older build. */
  legacyToken: string | null;
  /** The last sign-out was the server's refusal of the token. */
  signInExpired: boolean;
}

const isObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === "object" && v !== null && !Array.isArray(v);

const nullableText = (v: unknown): v is string | null => v === null || typeof v === "string";

// Returns the record when it may be taken, null when there is none or it is refused.
function readRecord(): StoredRecord | null {
  let text: string | null;
  try {
    text = localStorage.getItem(STORAGE_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;

  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(parsed)) return null;
  if (typeof parsed.version === "number" && parsed.version !== STORAGE_VERSION) {
    console.error(`Stored sign-in state has version ${parsed.version}, expected ${STORAGE_VERSION}; starting signed out`);
    return null;
  }

  const state = isObject(parsed.state) ? parsed.state : {};
  const data: Partial<AuthData> = {};
  // Members of the wrong type are dropped and keep their initial value.
  if (nullableText(state.userId)) data.userId = state.userId;
  if (nullableText(state.username)) data.username = state.username;
  // An older build may have kept a user name and password in the address.
  if (typeof state.serverUrl === "string") data.serverUrl = withoutUserInfo(state.serverUrl);
  const legacyToken = typeof state.token === "string" && state.token !== "" ? state.token : null;
  return { data, legacyToken, signInExpired: state.signInExpired === true };
}

function writeRecord({ userId, username, serverUrl, signOutReason }: AuthState): void {
  // The reason is kept as a flag: the record never holds free text.
  const expired = signOutReason === "expired" ? { signInExpired: true } : {};
  // The field stores every keystroke; a password typed into the address must not land here.
  const state = { userId, username, serverUrl: withoutUserInfo(serverUrl), ...expired };
  const text = JSON.stringify({ state, version: STORAGE_VERSION });
  try {
    localStorage.setItem(STORAGE_KEY, text);
  } catch (err) {
    console.error("Failed to store sign-in state:", err);
  }
}

function writeCredential(token: string | null): void {
  const store = hostBridge().credentials;
  const done = token ? store.set(token) : store.remove();
  // The reason may quote what was being written, so it stays out of the console.
  done.catch(() => console.error("Failed to update the stored credential"));
}

const dataChanged = (a: AuthState, b: AuthState) =>
  a.token !== b.token ||
  a.userId !== b.userId ||
  a.username !== b.username ||
  a.serverUrl !== b.serverUrl ||
  a.signOutReason !== b.signOutReason;

let unsubscribe: (() => void) | null = null;

/**
 * Restores the store from local storage and the credential storage, then keeps both up to date.
 * The page draws before this ends (the credential storage may take seconds to answer) and
 * shows the screens once `restored` is set. Calling it again starts over from what is stored.
 */
export async function initAuthStore(): Promise<void> {
  unsubscribe?.();
  unsubscribe = null;
  useAuthStore.setState({ restored: false });
  const tokenBefore = useAuthStore.getState().token;

  const record = readRecord();
  const wasSignedIn = Boolean(record?.data.userId) && !record?.signInExpired;
  useAuthStore.setState({ startingAs: wasSignedIn ? (record?.data.username ?? "") : null });
  let token: string | null = null;
  let kept: string | null | undefined; // undefined: not read, or unreadable
  if (record) {
    try {
      kept = await hostBridge().credentials.get();
    } catch {
      console.error("Failed to read the stored credential");
    }
    token = kept || record.legacyToken;
  }
  // The server may have refused the token while the credential storage was being read. Nothing
  // was written meanwhile, so the storage still holds that token: it must not sign the user in
  // again. The reason stays, as does one from before a reload, until the user signs in again.
  const meanwhile = useAuthStore.getState();
  const refusedMeanwhile = tokenBefore !== null && meanwhile.token === null && meanwhile.signOutReason === "expired";
  if (refusedMeanwhile && token === tokenBefore) token = null;
  const expired = meanwhile.signOutReason === "expired" || record?.signInExpired === true;
  const reason = token === null && expired ? "expired" : null;
  const signedOut = refusedMeanwhile ? { userId: null } : {};
  useAuthStore.setState({
    ...defaults,
    ...record?.data,
    ...signedOut,
    token,
    ...signedOutBecause(reason),
    restored: true,
    startingAs: null,
  });

  // Unless the credential storage is known to hold exactly the token, the first change brings it
  // in line: a token from an old record moves there, a stale one behind a refused record goes.
  let credentialSynced = kept !== undefined && kept === token;
  unsubscribe = useAuthStore.subscribe((state, prev) => {
    if (!dataChanged(state, prev)) return;
    writeRecord(state);
    if (!credentialSynced || state.token !== prev.token) {
      credentialSynced = true;
      writeCredential(state.token);
    }
  });
  // The refusal that came meanwhile is written now, not at the next change.
  if (refusedMeanwhile) {
    writeRecord(useAuthStore.getState());
    writeCredential(token);
    credentialSynced = true;
  }
}
