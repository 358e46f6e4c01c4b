import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_SERVER_URL, STORAGE_KEY, initAuthStore, useAuthStore, type AuthData } from "./authStore";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

const signedOut: AuthData = { token: null, userId: null, username: null, serverUrl: DEFAULT_SERVER_URL };

function storedText(): string | null {
  return localStorage.getItem(STORAGE_KEY);
}

function record(state: Record<string, unknown>, version: unknown = 0): string {
  return JSON.stringify({ state, version });
}

function data(): AuthData {
  const { token, userId, username, serverUrl } = useAuthStore.getState();
  return { token, userId, username, serverUrl };
}

// A start of the application: what the page does before its first draw.
const startApp = () => initAuthStore();

let bridge: FakeBridge;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  bridge = installFakeBridge();
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  consoleError.mockRestore();
});

describe("restoring at start", () => {
  const full = { userId: "u-1", username: "ann", serverUrl: "https://relay.test:9443" };

  const cases: Array<{
    name: string;
    stored: string | null;
    credential: string | null;
    expected: AuthData;
    logsError?: boolean;
  }> = [
    { name: "no record", stored: null, credential: "tok", expected: signedOut },
    { name: "full record with a kept token", stored: record(full), credential: "tok", expected: { ...full, token: "tok" } },
    { name: "full record without a kept token", stored: record(full), credential: null, expected: { ...full, token: null } },
    {
      name: "version 1 is refused with a console error",
      stored: record(full, 1),
      credential: "tok",
      expected: signedOut,
      logsError: true,
    },
    { name: "text that is not JSON", stored: "{not json", credential: "tok", expected: signedOut },
    { name: "JSON that is not an object", stored: "42", credential: "tok", expected: signedOut },
    { name: "JSON null", stored: "null", credential: "tok", expected: signedOut },
    {
      name: "missing serverUrl keeps the default and takes the token",
      stored: record({ userId: "u-1", username: "ann" }),
      credential: "tok",
      expected: { token: "tok", userId: "u-1", username: "ann", serverUrl: DEFAULT_SERVER_URL },
    },
    {
      name: "a non-numeric version is taken",
      stored: record(full, "1"),
      credential: "tok",
      expected: { ...full, token: "tok" },
    },
    {
      name: "missing state keeps the defaults and takes the token",
      stored: JSON.stringify({ version: 0 }),
      credential: "tok",
      expected: { ...signedOut, token: "tok" },
    },
    {
      name: "members of the wrong type keep their defaults",
      stored: record({ userId: 7, username: ["x"], serverUrl: null }),
      credential: "tok",
      expected: { ...signedOut, token: "tok" },
    },
    { name: "an empty kept token is signed out", stored: record(full), credential: "", expected: { ...full, token: null } },
    {
      name: "an old record's token is used when none is kept",
      stored: record({ ...full, token: "old" }),
      credential: null,
      expected: { ...full, token: "old" },
    },
    {
      name: "a kept token wins over an old record's",
      stored: record({ ...full, token: "old" }),
      credential: "new",
      expected: { ...full, token: "new" },
    },
    {
      name: "an old record's token is not taken from a refused record",
      stored: record({ ...full, token: "old" }, 3),
      credential: null,
      expected: signedOut,
      logsError: true,
    },
  ];

  it.each(cases)("$name", async ({ stored, credential, expected, logsError }) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEY, stored);
    bridge.credentials.token = credential;

    await startApp();

    expect(data()).toEqual(expected);
    expect(consoleError).toHaveBeenCalledTimes(logsError ? 1 : 0);
    // Restoring is not a change: nothing is written back.
    expect(storedText()).toBe(stored);
    expect(bridge.credentials.writes).toEqual([]);
  });

  it("ignores stored members that are not data fields", async () => {
    localStorage.setItem(STORAGE_KEY, record({ login: 1, logout: "x", setServerUrl: null, extra: true }));
    await startApp();

    useAuthStore.getState().login("t", "u", "n");
    useAuthStore.getState().setServerUrl("http://h:1");
    expect(data()).toEqual({ token: "t", userId: "u", username: "n", serverUrl: "http://h:1" });
    expect(JSON.parse(storedText()!).state).toEqual({ userId: "u", username: "n", serverUrl: "http://h:1" });
  });

  it("starts signed out without a message when the credential storage cannot be read", async () => {
    localStorage.setItem(STORAGE_KEY, record(full));
    bridge.credentials.get = () => Promise.reject(new Error("no secret service"));

    await startApp();

    expect(data()).toEqual({ ...full, token: null });
    expect(consoleError).toHaveBeenCalledTimes(1);
    expect(String(consoleError.mock.calls[0][0])).not.toContain("no secret service");
  });
});

describe("keeping the stored state", () => {
  it("writes the data fields after every change, never the token", async () => {
    await startApp();
    const { login, setServerUrl } = useAuthStore.getState();

    setServerUrl("http://a:1");
    expect(storedText()).toBe('{"state":{"userId":null,"username":null,"serverUrl":"http://a:1"},"version":0}');

    login("secret-token", "u-9", "bob");
    expect(storedText()).toBe('{"state":{"userId":"u-9","username":"bob","serverUrl":"http://a:1"},"version":0}');
    expect(bridge.credentials.token).toBe("secret-token");
  });

  it("writes the credential only when the token changes", async () => {
    localStorage.setItem(STORAGE_KEY, record({ userId: "u", username: "n", serverUrl: "http://a:1" }));
    bridge.credentials.token = "tok";
    await startApp();

    for (const url of ["h", "ht", "htt", "http"]) useAuthStore.getState().setServerUrl(url);
    expect(bridge.credentials.writes).toEqual([]);

    useAuthStore.getState().login("tok2", "u", "n");
    useAuthStore.getState().setServerUrl("http://b:2");
    useAuthStore.getState().logout();
    expect(bridge.credentials.writes).toEqual(["set", "remove"]);
  });

  it("signing out keeps the server URL and user name across a restart and removes the credential", async () => {
    await startApp();
    useAuthStore.getState().setServerUrl("http://kept:8080");
    useAuthStore.getState().login("tok", "u-1", "ann");
    await startApp();
    expect(data()).toEqual({ token: "tok", userId: "u-1", username: "ann", serverUrl: "http://kept:8080" });

    useAuthStore.getState().logout();
    expect(bridge.credentials.token).toBeNull();
    await startApp();
    expect(data()).toEqual({ ...signedOut, username: "ann", serverUrl: "http://kept:8080" });
  });

  it("moves an old record's token to the credential storage at the next change", async () => {
    localStorage.setItem(STORAGE_KEY, record({ userId: "u-1", username: "ann", serverUrl: "http://a:1", token: "old" }));
    await startApp();
    expect(bridge.credentials.writes).toEqual([]);

    useAuthStore.getState().setServerUrl("http://a:2");

    expect(bridge.credentials.token).toBe("old");
    expect(storedText()).not.toContain("old");
    expect(JSON.parse(storedText()!).state).not.toHaveProperty("token");
    await startApp();
    expect(data()).toEqual({ token: "old", userId: "u-1", username: "ann", serverUrl: "http://a:2" });
  });

  it("drops a kept token at the next change when the record was refused", async () => {
    localStorage.setItem(STORAGE_KEY, record({ userId: "u-1", username: "ann", serverUrl: "http://a:1" }, 1));
    bridge.credentials.token = "stale";
    await startApp();

    useAuthStore.getState().setServerUrl("http://a:2");
    expect(bridge.credentials.token).toBeNull();

    // The record is now current; the stale token must not sign the user in on the next start.
    await startApp();
    expect(data()).toEqual({ ...signedOut, serverUrl: "http://a:2" });
  });

  it("never keeps a user name or password of the server URL, and drops one an older build kept", async () => {
    localStorage.setItem(STORAGE_KEY, record({ userId: "u-1", username: "ann", serverUrl: "http://old:Pw1@a:1" }));
    await startApp();
    expect(data().serverUrl).toBe("http://a:1");

    useAuthStore.getState().setServerUrl("https://alice:S3cretPw0rd@relay.test/x");
    expect(storedText()).not.toMatch(/alice|S3cretPw0rd|old|Pw1/);
    expect(JSON.parse(storedText()!).state.serverUrl).toBe("https://relay.test/x");
  });

  it("does not write before the store has been restored", async () => {
    localStorage.setItem(STORAGE_KEY, record({ userId: "u-1", username: "ann", serverUrl: "http://a:1" }));
    bridge.credentials.token = "tok";
    const release = bridge.credentials.holdGet();
    const started = startApp();

    useAuthStore.getState().setServerUrl("http://typed-too-early");
    expect(JSON.parse(storedText()!).state.serverUrl).toBe("http://a:1");

    release();
    await started;
    expect(data()).toEqual({ token: "tok", userId: "u-1", username: "ann", serverUrl: "http://a:1" });
  });
});
