import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { STORAGE_KEY, initAuthStore, useAuthStore } from "./stores/authStore";
import { useMachineStore, type Machine } from "./stores/machineStore";
import { installFakeBridge, type FakeBridge } from "./test/fakeBridge";
import { REFRESH_INTERVAL_MS } from "./components/MachineList";
import { MachineListScreen, SignInScreen, currentAddress, eventually, openApp } from "./test/ui";

// The session screen is another module's work; here only the route that leads to it matters,
// so a stand-in shows what the route hands over and offers the way back.
vi.mock("./components/SessionView", async () => {
  const { useNavigate, useParams, useSearchParams } = await import("react-router-dom");
  return {
    default: function SessionScreen() {
      const { machineId } = useParams();
      const [query] = useSearchParams();
      const navigate = useNavigate();
      return (
        <div data-testid="session-screen">
          <span>{`${machineId}|${query.get("sessionId")}`}</span>
          <button onClick={() => navigate("/")}>Disconnect</button>
        </div>
      );
    },
  };
});

const machines: Machine[] = [
  { id: "m-1", machine_name: "office", os_info: "Windows 11", is_online: true, last_seen: null },
  { id: "m-2", machine_name: "attic", os_info: null, is_online: false, last_seen: null },
];

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  bridge = installFakeBridge();
  bridge.answer("list_machines", machines);
  useMachineStore.setState({ machines: [], fetchedAt: null, fetchFailure: null });
});

afterEach(() => {
  vi.useRealTimers();
});

// What a start with an earlier sign-in finds: the record in local storage, the token kept apart.
async function startSignedIn(serverUrl = "http://relay:1") {
  localStorage.setItem(STORAGE_KEY, JSON.stringify({ state: { userId: "u-1", username: "ann", serverUrl }, version: 0 }));
  bridge.credentials.token = "tok";
  await initAuthStore();
}

async function startSignedOut() {
  await initAuthStore();
}

function showsSignIn() {
  return screen.queryByTestId("login-form") !== null;
}
function showsMachineList() {
  return screen.queryByText("My Computers") !== null;
}
function showsSessionFor(): string | null {
  return screen.queryByTestId("session-screen")?.querySelector("span")?.textContent ?? null;
}

describe("choosing the screen", () => {
  it.each(["/", "/session/m-1?sessionId=s-1", "/some/where"])("shows only the sign-in screen at %s when signed out", async (path) => {
    await startSignedOut();
    openApp(path);
    expect(showsSignIn()).toBe(true);
    expect(showsMachineList()).toBe(false);
    expect(showsSessionFor()).toBeNull();
    expect(bridge.calls).toEqual([]);
  });

  it("treats an empty token as signed out", async () => {
    await startSignedIn();
    useAuthStore.setState({ token: "" });
    openApp("/");
    expect(showsSignIn()).toBe(true);
  });

  it("starts on the machine list, in the frame, with a token kept from an earlier sign-in", async () => {
    await startSignedIn();
    openApp("/");
    // The very first draw: no sign-in screen in between.
    expect(showsSignIn()).toBe(false);
    expect(showsMachineList()).toBe(true);
    expect(screen.getByRole("heading", { name: "Velmora" })).toBeInTheDocument();
    expect(screen.getByTestId("header-username")).toHaveTextContent("ann");
    expect(bridge.callsOf("list_machines")).toEqual([{ serverUrl: "http://relay:1", token: "tok" }]);
  });

  it.each([
    { start: "signed in before", record: { userId: "u-1", username: "ann" }, frame: true },
    { start: "signed out before", record: { userId: null, username: "ann" }, frame: false },
  ])("while the stored sign-in is read, started $start, shows the list's frame at once: $frame", async ({ record, frame }) => {
    localStorage.setItem(STORAGE_KEY, JSON.stringify({ state: { ...record, serverUrl: "http://relay:1" }, version: 0 }));
    bridge.credentials.token = record.userId ? "tok" : null;
    const release = bridge.credentials.holdGet();
    const restoring = initAuthStore();
    openApp("/");
    expect(showsSignIn()).toBe(false);
    expect(screen.queryByTestId("frame-splash") !== null).toBe(frame);
    if (frame) expect(screen.getByTestId("header-username")).toHaveTextContent("ann");
    else expect(screen.getByTestId("splash")).toBeInTheDocument();
    release();
    await act(() => restoring);
    expect(frame ? showsMachineList() : showsSignIn()).toBe(true);
  });

  const routes = [
    { path: "/", screen: "list" },
    { path: "/machines/anything", screen: "list" },
    { path: "/session/", screen: "list" },
    { path: "/session/m-1?sessionId=s-1", screen: "session", shows: "m-1|s-1" },
    { path: "/session/a%2Fb?sessionId=x%23y%26z", screen: "session", shows: "a/b|x#y&z" },
    { path: "/session/m-1", screen: "session", shows: "m-1|null" },
  ];

  it.each(routes)("routes $path to the $screen", async ({ path, screen: expected, shows }) => {
    await startSignedIn();
    openApp(path);
    if (expected === "list") {
      expect(showsMachineList()).toBe(true);
      expect(showsSessionFor()).toBeNull();
    } else {
      // Alone, without the frame.
      expect(showsSessionFor()).toBe(shows);
      expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
      expect(showsMachineList()).toBe(false);
    }
  });
});

describe("moving between screens", () => {
  it("a session address opened while signed out leads to that session after signing in", async () => {
    await startSignedOut();
    bridge.answer("login", { token: "tok", user_id: "u-1", username: "ann" });
    const signIn = new SignInScreen(openApp("/session/m-1?sessionId=s-9"));

    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();

    await eventually(() => expect(showsSessionFor()).toBe("m-1|s-9"));
  });

  it("signing out shows the sign-in screen with the last server URL and user name and stops the list's timer", async () => {
    await startSignedIn("http://last-used:8080");
    const list = new MachineListScreen(openApp("/"));
    await eventually(() => expect(list.rows()).toHaveLength(2));
    expect(vi.getTimerCount()).toBe(1);

    await list.signOut();

    expect(showsSignIn()).toBe(true);
    expect(screen.getByLabelText("Server URL")).toHaveValue("http://last-used:8080");
    expect(screen.getByLabelText("Username")).toHaveValue("ann");
    expect(vi.getTimerCount()).toBe(0);
    expect(bridge.credentials.token).toBeNull();
    act(() => vi.advanceTimersByTime(30000));
    expect(bridge.callsOf("list_machines")).toHaveLength(1);
  });

  it("returning from a session shows the last fetched machines at once and fetches again", async () => {
    await startSignedIn();
    const list = new MachineListScreen(openApp("/"));
    await eventually(() => expect(list.rows()).toHaveLength(2));

    bridge.answerOnce("create_session", { session_id: "s-1" });
    await list.clickMachine("office");
    await eventually(() => expect(showsSessionFor()).toBe("m-1|s-1"));
    expect(currentAddress()).toBe("/session/m-1?sessionId=s-1");

    const refetch = bridge.hold<Machine[]>("list_machines");
    act(() => screen.getByText("Disconnect").click());
    expect(currentAddress()).toBe("/");
    expect(list.rowSummary()).toEqual(["office:online", "attic:offline"]);
    expect(bridge.callsOf("list_machines")).toHaveLength(2);
    refetch.resolve([]);
    await eventually(() => expect(list.showsEmptyNotice()).toBe(true));
  });
});

describe("a sign-in the server no longer accepts", () => {
  const expired = "Your sign-in has expired. Please sign in again.";

  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  async function expectSignedOutKeeping(signIn: SignInScreen, serverUrl: string) {
    await eventually(() => expect(showsSignIn()).toBe(true));
    expect(signIn.error).toBe(expired);
    expect(signIn.serverUrl).toHaveValue(serverUrl);
    expect(signIn.username).toHaveValue("ann");
    expect(signIn.password).toHaveValue("");
    expect(bridge.credentials.token).toBeNull();
    expect(bridge.credentials.writes).toEqual(["remove"]);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)!).state).toEqual({
      userId: null,
      username: "ann",
      serverUrl,
      signInExpired: true,
    });
  }

  it("signs out from the list refresh, keeping server URL and user name, and removes the token", async () => {
    await startSignedIn("http://kept:8080");
    bridge.fail("list_machines", "Invalid or expired token");
    const signIn = new SignInScreen(openApp("/"));

    await expectSignedOutKeeping(signIn, "http://kept:8080");
    expect(vi.getTimerCount()).toBe(0);

    // A restart stays signed out and still offers the name, and the reason.
    await initAuthStore();
    expect(useAuthStore.getState()).toMatchObject({
      token: null,
      username: "ann",
      serverUrl: "http://kept:8080",
      notice: expired,
    });
  });

  it("signs out when opening a machine is refused for the token", async () => {
    await startSignedIn("http://kept:8080");
    const user = openApp("/");
    const list = new MachineListScreen(user);
    await eventually(() => expect(list.rows()).toHaveLength(2));

    bridge.failOnce("create_session", "Invalid or expired token");
    await list.clickMachine("office");

    await expectSignedOutKeeping(new SignInScreen(user), "http://kept:8080");
  });

  // What a page reload does to the store: everything in memory is gone (what is stored stays
  // as it was), then it is restored.
  function reload() {
    const stored = localStorage.getItem(STORAGE_KEY);
    useAuthStore.setState({ token: null, userId: null, username: null, notice: null, restored: false });
    if (stored !== null) localStorage.setItem(STORAGE_KEY, stored);
    return initAuthStore();
  }

  // Two list refreshes with the same token are answered 401, before or while the store is
  // restored again (a reload of the page, or a restore started again within it) and still reads
  // the credential storage; in any order the reason stays on the sign-in screen until the user
  // signs in again.
  it.each([
    { name: "a reload after both refusals", restore: reload, refusalsDuringReload: 0 },
    { name: "a restore after both refusals", restore: initAuthStore, refusalsDuringReload: 0 },
    { name: "a refusal while a restore reads the credential storage", restore: initAuthStore, refusalsDuringReload: 1 },
    { name: "both refusals while a restore reads the credential storage", restore: initAuthStore, refusalsDuringReload: 2 },
  ])("keeps the reason across $name", async ({ restore, refusalsDuringReload }) => {
    await startSignedIn("http://kept:8080");
    const refreshes = [bridge.hold("list_machines"), bridge.hold("list_machines")];
    const signIn = new SignInScreen(openApp("/"));
    await act(async () => {
      await refreshes[0].made;
      vi.advanceTimersByTime(REFRESH_INTERVAL_MS);
      await refreshes[1].made;
    });
    const refuse = (i: number) => act(async () => refreshes[i].reject("Invalid or expired token"));

    for (let i = 0; i < 2 - refusalsDuringReload; i++) await refuse(i);
    const release = bridge.credentials.holdGet();
    const restoring = act(() => restore());
    for (let i = 2 - refusalsDuringReload; i < 2; i++) await refuse(i);
    release();
    await restoring;

    await eventually(() => expect(showsSignIn()).toBe(true));
    expect(signIn.error).toBe(expired);
    expect(signIn.username).toHaveValue("ann");
    expect(bridge.credentials.token).toBeNull();
    // And once more after a reload on the sign-in screen.
    await act(() => reload());
    expect(signIn.error).toBe(expired);
  });

  it("shows the notice once: signing in again clears it and lands on the list", async () => {
    await startSignedIn();
    bridge.failOnce("list_machines", "Invalid or expired token");
    bridge.answer("login", { token: "tok-2", user_id: "u-1", username: "ann" });
    const signIn = new SignInScreen(openApp("/"));
    await eventually(() => expect(signIn.error).toBe(expired));

    await signIn.fillIn({ password: "pw" });
    await signIn.clickSubmit();

    await eventually(() => expect(showsMachineList()).toBe(true));
    expect(bridge.callsOf("login")).toEqual([{ serverUrl: "http://relay:1", username: "ann", password: "pw" }]);
    expect(useAuthStore.getState().notice).toBeNull();
    act(() => useAuthStore.getState().logout());
    expect(signIn.error).toBeNull();
    // A sign-out of the user's own keeps the name too, without the notice.
    expect(signIn.username).toHaveValue("ann");
  });
});
