import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Route, Routes, useParams, useSearchParams } from "react-router-dom";
import MachineList, { REFRESH_INTERVAL_MS, clockTime } from "./MachineList";
import { initAuthStore, useAuthStore } from "../stores/authStore";
import { useMachineStore, type Machine } from "../stores/machineStore";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { MachineListScreen, currentAddress, eventually, renderAt } from "../test/ui";

const SERVER = "http://relay.test:8080";

function machine(machine_name: string, is_online: boolean, extra: Partial<Machine> = {}): Machine {
  return { id: `id-${machine_name}`, machine_name, os_info: "Linux", is_online, last_seen: null, ...extra };
}

const LAST_SEEN = "2024-03-05T10:20:30Z";

// Server order mixes online and offline on purpose.
const fleet: Machine[] = [
  machine("alpha-box", false, { os_info: "Ubuntu 22.04", last_seen: LAST_SEEN }),
  machine("Build Server", true, { os_info: "Windows 11", last_seen: LAST_SEEN }),
  machine("carol-laptop", false, { os_info: null, last_seen: null }),
  machine("dev-pc", true, { os_info: "" }),
  machine("echo", false, { os_info: "macOS 14", last_seen: "" }),
];

function SessionProbe() {
  const { machineId } = useParams();
  const [query] = useSearchParams();
  return <p data-testid="session-probe">{`${machineId}|${query.get("sessionId")}`}</p>;
}

let bridge: FakeBridge;
let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  consoleError = vi.spyOn(console, "error").mockImplementation(() => {});
  bridge = installFakeBridge();
  useMachineStore.setState({ machines: [], fetchedAt: null, fetchFailure: null });
  await initAuthStore();
  useAuthStore.getState().setServerUrl(SERVER);
  useAuthStore.getState().login("tok", "u-1", "ann");
});

afterEach(() => {
  consoleError.mockRestore();
  vi.useRealTimers();
});

function openList() {
  const user = renderAt(
    "/",
    <Routes>
      <Route path="/session/:machineId" element={<SessionProbe />} />
      <Route path="/*" element={<MachineList />} />
    </Routes>,
  );
  return new MachineListScreen(user);
}

async function openListWith(machines: Machine[]) {
  bridge.answerOnce("list_machines", machines);
  const list = openList();
  await eventually(() => expect(list.isSpinning()).toBe(false));
  return list;
}

function letTimePass(ms: number) {
  act(() => vi.advanceTimersByTime(ms));
}

const fetches = () => bridge.callsOf("list_machines").length;

describe("what the list shows", () => {
  it("puts online machines first, each group in server order, and counts all of them", async () => {
    const list = await openListWith(fleet);
    expect(list.rowSummary()).toEqual([
      "Build Server:online",
      "dev-pc:online",
      "alpha-box:offline",
      "carol-laptop:offline",
      "echo:offline",
    ]);
    expect(list.countLine()).toBe("2 of 5 online");
    expect(list.row("alpha-box")).toHaveClass("opacity-50");
    expect(list.row("Build Server")).not.toHaveClass("opacity-50");
  });

  const details = [
    { name: "Build Server", shown: "Windows 11", why: "online never shows last seen" },
    { name: "dev-pc", shown: "Unknown OS", why: "empty os_info" },
    { name: "alpha-box", shown: `Ubuntu 22.04 · Last seen ${new Date(LAST_SEEN).toLocaleDateString()}`, why: "offline with a date" },
    { name: "carol-laptop", shown: "Unknown OS", why: "null os_info and no date" },
    { name: "echo", shown: "macOS 14", why: "empty last_seen" },
  ];

  it("describes each machine's system and last sighting", async () => {
    const list = await openListWith(fleet);
    for (const { name, shown, why } of details) {
      expect(list.detailOf(name), why).toBe(shown);
    }
  });

  it("copes with absent and unreadable fields", async () => {
    const sparse = { id: "s", machine_name: "sparse", is_online: false } as unknown as Machine;
    const list = await openListWith([sparse, machine("odd", false, { last_seen: "not a date" })]);
    expect(list.detailOf("sparse")).toBe("Unknown OS");
    expect(list.detailOf("odd")).toBe("Linux");
  });

  const searches = [
    { text: "", rows: 5 },
    { text: "BUILD", rows: 1, first: "Build Server:online" },
    { text: "o", rows: 4, first: "Build Server:online" },
    { text: "ubuntu", rows: 1, first: "alpha-box:offline" },
    { text: "MACOS", rows: 1, first: "echo:offline" },
    { text: "LAPTOP", rows: 1, first: "carol-laptop:offline" },
    { text: "server", rows: 1, first: "Build Server:online" },
    { text: "zzz", rows: 0 },
  ];

  it.each(searches)('search "$text" shows $rows rows and keeps the counts', async ({ text, rows, first }) => {
    const list = await openListWith(fleet);
    await list.search(text);
    expect(list.rows()).toHaveLength(rows);
    if (first) expect(list.rowSummary()[0]).toBe(first);
    expect(list.countLine()).toBe("2 of 5 online");
    expect(list.showsPanel()).toBe(rows > 0);
    expect(list.showsNoMatch()).toBe(rows === 0);
    expect(list.showsEmptyNotice()).toBe(false);
  });

  it("clears a search that matches nothing with the button or with Escape", async () => {
    const list = await openListWith(fleet);
    await list.search("zzz");
    await list.clearSearch();
    expect(list.searchBox()).toHaveValue("");
    expect(list.rows()).toHaveLength(5);

    await list.search("alpha");
    expect(list.rows()).toHaveLength(1);
    await list.pressEscapeInSearch();
    expect(list.searchBox()).toHaveValue("");
    expect(list.rows()).toHaveLength(5);
    expect(list.showsNoMatch()).toBe(false);
  });

  it("says on an offline row why it cannot be opened", async () => {
    const list = await openListWith(fleet);
    const seen = new Date(LAST_SEEN).toLocaleString();
    expect(list.row("alpha-box")).toHaveAccessibleDescription(`Offline - last seen ${seen}. It can be opened once its agent is running.`);
    expect(list.row("carol-laptop")).toHaveAccessibleDescription("Offline. It can be opened once its agent is running.");
    expect(list.row("Build Server")).toHaveAccessibleDescription("");

    await list.clickMachine("alpha-box");
    expect(list.notice()).toBe(`alpha-box can't be opened. Offline - last seen ${seen}.`);
  });

  it("shows the empty notice with zero counts until the first fetch answers", async () => {
    const first = bridge.hold<Machine[]>("list_machines");
    const list = openList();
    expect(list.countLine()).toBe("0 of 0 online");
    expect(list.showsEmptyNotice()).toBe(true);
    expect(screen.getByText("Install the agent on a computer to get started")).toBeInTheDocument();

    first.resolve([machine("one", false)]);
    await eventually(() => expect(list.showsEmptyNotice()).toBe(false));
    expect(list.countLine()).toBe("0 of 1 online");
  });

  it("shows the stored list at once and replaces it with the fetched one", async () => {
    useMachineStore.setState({ machines: [machine("kept", true)] });
    const pending = bridge.hold<Machine[]>("list_machines");
    const list = openList();
    expect(list.rowSummary()).toEqual(["kept:online"]);

    pending.resolve([machine("fresh", false)]);
    await eventually(() => expect(list.rowSummary()).toEqual(["fresh:offline"]));
    expect(useMachineStore.getState().machines.map((m) => m.machine_name)).toEqual(["fresh"]);
  });
});

describe("keeping the list fresh", () => {
  it("fetches at open and every ten seconds", async () => {
    bridge.answer("list_machines", fleet);
    const list = openList();
    expect(bridge.callsOf("list_machines")).toEqual([{ serverUrl: SERVER, token: "tok" }]);
    await eventually(() => expect(list.rows()).toHaveLength(5));

    letTimePass(REFRESH_INTERVAL_MS - 1);
    expect(fetches()).toBe(1);
    letTimePass(1);
    expect(fetches()).toBe(2);
    letTimePass(2 * REFRESH_INTERVAL_MS);
    expect(fetches()).toBe(4);
  });

  it("stops the timer when the screen closes for a session", async () => {
    bridge.answer("list_machines", fleet).answer("create_session", { session_id: "s" });
    const list = openList();
    await eventually(() => expect(list.rows()).toHaveLength(5));
    expect(vi.getTimerCount()).toBe(1);

    await list.clickMachine("Build Server");
    await eventually(() => screen.getByTestId("session-probe"));
    // The closed screen's effects are cleaned up after the new one is drawn.
    await eventually(() => expect(vi.getTimerCount()).toBe(0));
    letTimePass(3 * REFRESH_INTERVAL_MS);
    expect(fetches()).toBe(1);
  });

  it("fetches nothing without a token", async () => {
    bridge.answer("list_machines", []);
    openList();
    act(() => useAuthStore.getState().logout());
    letTimePass(3 * REFRESH_INTERVAL_MS);
    expect(fetches()).toBe(1);
  });

  it("starts over with a new token: fetches at once with it and keeps one timer", async () => {
    bridge.answer("list_machines", []);
    openList();
    act(() => useAuthStore.getState().login("tok-2", "u-1", "ann"));

    expect(bridge.callsOf("list_machines").map((a) => a.token)).toEqual(["tok", "tok-2"]);
    expect(vi.getTimerCount()).toBe(1);
    letTimePass(REFRESH_INTERVAL_MS);
    expect(bridge.callsOf("list_machines").map((a) => a.token)).toEqual(["tok", "tok-2", "tok-2"]);
  });

  it("spins while refreshing, ignores clicks meanwhile, and fetches again on demand", async () => {
    const list = await openListWith(fleet);
    expect(list.refreshButton).toBeEnabled();

    const pending = bridge.hold<Machine[]>("list_machines");
    await list.clickRefresh();
    expect(list.isSpinning()).toBe(true);
    expect(list.refreshButton).toBeDisabled();
    await list.clickRefresh();
    expect(fetches()).toBe(2);

    pending.resolve([machine("only", true)]);
    await eventually(() => expect(list.isSpinning()).toBe(false));
    expect(list.refreshButton).toBeEnabled();
    expect(list.rowSummary()).toEqual(["only:online"]);
  });

  it("lets ticks overlap a slow fetch; each answer replaces the list and the first stops the spin", async () => {
    const slow = bridge.hold<Machine[]>("list_machines");
    const quick = bridge.hold<Machine[]>("list_machines");
    const list = openList();
    letTimePass(REFRESH_INTERVAL_MS);
    expect(fetches()).toBe(2);

    quick.resolve([machine("quick", true)]);
    await eventually(() => expect(list.rowSummary()).toEqual(["quick:online"]));
    expect(list.isSpinning()).toBe(false);

    slow.resolve([machine("slow", false)]);
    await eventually(() => expect(list.rowSummary()).toEqual(["slow:offline"]));
  });

  it("keeps the list on a failed fetch, logs it, and recovers at the next tick", async () => {
    const list = await openListWith(fleet);
    bridge.failOnce("list_machines", "Failed to fetch machines");
    letTimePass(REFRESH_INTERVAL_MS);

    await eventually(() => expect(consoleError).toHaveBeenCalledWith("Failed to fetch machines:", "Failed to fetch machines"));
    expect(list.rows()).toHaveLength(5);
    expect(list.isSpinning()).toBe(false);

    bridge.answerOnce("list_machines", [machine("back", true)]);
    letTimePass(REFRESH_INTERVAL_MS);
    await eventually(() => expect(list.rowSummary()).toEqual(["back:online"]));
    expect(list.banner()).toBeNull();
  });
});

describe("when the server cannot be reached", () => {
  const down = "Request failed: error sending request for url (http://relay.test:8080/api/machines): Couldn't connect to server";

  it("shows when the list was last updated and greys every online dot until a fetch works again", async () => {
    const list = await openListWith(fleet);
    const updated = clockTime(useMachineStore.getState().fetchedAt!);
    expect(updated).toMatch(/^\d\d:\d\d$/);
    expect(list.banner()).toBeNull();
    expect(list.stateSummary().slice(0, 2)).toEqual(["Build Server:lit:Online", "dev-pc:lit:Online"]);

    bridge.fail("list_machines", down);
    letTimePass(REFRESH_INTERVAL_MS);

    await eventually(() => expect(list.banner()).toBe(`Can't reach the server - last updated ${updated}`));
    expect(screen.getByTestId("offline-banner")).toHaveTextContent(down);
    expect(list.stateSummary()).toEqual([
      "Build Server:grey:Unknown",
      "dev-pc:grey:Unknown",
      "alpha-box:grey:Offline",
      "carol-laptop:grey:Offline",
      "echo:grey:Offline",
    ]);
    expect(list.countLine()).toBe(`2 of 5 online at ${updated}`);

    bridge.answer("list_machines", fleet);
    await list.clickRefresh();
    await eventually(() => expect(list.banner()).toBeNull());
    expect(list.stateSummary()[0]).toBe("Build Server:lit:Online");
    expect(list.countLine()).toBe("2 of 5 online");
  });

  it("says so without a time when no fetch ever worked", async () => {
    bridge.fail("list_machines", down);
    const list = openList();
    await eventually(() => expect(list.banner()).toBe("Can't reach the server"));
    expect(list.countLine()).toBe("Online state unknown");
    expect(list.showsEmptyNotice()).toBe(true);
  });

  it("answers a click on a machine in plain words, asks nothing of the server but a fresh list", async () => {
    const list = await openListWith(fleet);
    bridge.fail("list_machines", down);
    letTimePass(REFRESH_INTERVAL_MS);
    await eventually(() => expect(list.banner()).not.toBeNull());

    const retry = bridge.hold<Machine[]>("list_machines");
    await list.clickMachine("Build Server");

    expect(list.notice()).toBe("The server can't be reached, so Build Server can't be opened right now.");
    expect(bridge.callsOf("create_session")).toEqual([]);
    expect(currentAddress()).toBe("/");

    // The list comes back: the notice goes, and the machine opens on the next click.
    retry.resolve(fleet);
    await eventually(() => expect(list.notice()).toBeNull());
    bridge.answerOnce("create_session", { session_id: "s-9" });
    await list.clickMachine("Build Server");
    await eventually(() => expect(currentAddress()).toBe("/session/id-Build%20Server?sessionId=s-9"));
  });
});

describe("connecting", () => {
  const ids = [
    { machineId: "m-1", sessionId: "s-1", address: "/session/m-1?sessionId=s-1" },
    { machineId: "a/b", sessionId: "x?y#z&w=1", address: "/session/a%2Fb?sessionId=x%3Fy%23z%26w%3D1" },
    { machineId: "100% é", sessionId: "+ +", address: "/session/100%25%20%C3%A9?sessionId=%2B%20%2B" },
  ];

  it.each(ids)("opens the session screen for machine $machineId", async ({ machineId, sessionId, address }) => {
    const list = await openListWith([machine("target", true, { id: machineId })]);
    bridge.answerOnce("create_session", { session_id: sessionId });

    await list.clickMachine("target");

    await eventually(() => screen.getByTestId("session-probe"));
    expect(bridge.callsOf("create_session")).toEqual([{ serverUrl: SERVER, token: "tok", machineId }]);
    expect(currentAddress()).toBe(address);
    expect(screen.getByTestId("session-probe")).toHaveTextContent(`${machineId}|${sessionId}`);
  });

  it("says it is connecting from the click until the session screen opens", async () => {
    const list = await openListWith(fleet);
    const asked = bridge.hold<{ session_id: string }>("create_session");
    await list.clickMachine("dev-pc");
    expect(screen.getByTestId("connecting-notice")).toHaveTextContent("Connecting to dev-pc...");
    asked.resolve({ session_id: "s-3" });
    await eventually(() => expect(currentAddress()).toBe("/session/id-dev-pc?sessionId=s-3"));
  });

  it("does nothing for an offline machine", async () => {
    const list = await openListWith(fleet);
    await list.clickMachine("alpha-box");
    expect(bridge.callsOf("create_session")).toEqual([]);
    expect(currentAddress()).toBe("/");
  });

  it("stays on the list when a session cannot be created, and lets the user try again", async () => {
    const list = await openListWith(fleet);
    bridge.failOnce("create_session", "Machine is offline");
    await list.clickMachine("dev-pc");

    await eventually(() => expect(consoleError).toHaveBeenCalledWith("Failed to create session:", "Machine is offline"));
    expect(currentAddress()).toBe("/");
    expect(list.rows()).toHaveLength(5);
    expect(list.notice()).toBe("Couldn't open dev-pc. Machine is offline.");
    expect(screen.queryByTestId("connecting-notice")).toBeNull();

    bridge.answerOnce("create_session", { session_id: "s-2" });
    await list.clickMachine("dev-pc");
    await eventually(() => expect(currentAddress()).toBe("/session/id-dev-pc?sessionId=s-2"));
  });

  it("asks for a new session on every click", async () => {
    const list = await openListWith(fleet);
    const first = bridge.hold("create_session");
    await list.clickMachine("dev-pc");
    await list.clickMachine("dev-pc");
    expect(bridge.callsOf("create_session")).toHaveLength(2);
    expect(currentAddress()).toBe("/");
    first.reject("Session failed");
  });
});
