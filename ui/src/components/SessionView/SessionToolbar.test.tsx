// The toolbar's trust, keyboard, view and window parts, on the whole session screen.
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { StreamStatus } from "../../lib/host-api";
import { COMPARE_SENTENCE, NEW_KEYS_LINE, NOT_ENCRYPTED_LINE } from "../../session/encryptionLock";
import { useAuthStore } from "../../stores/authStore";
import { useMachineStore } from "../../stores/machineStore";
import { splitAccessUnits } from "../../test/annexB";
import { readClip } from "../../test/clip";
import { installEngine } from "../../test/engine";
import { frameBatch, videoMessage } from "../../test/messages";
import { renderAt } from "../../test/ui";
import { emitShellEvent, installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import SessionView from "./index";
import { CHORD_HINT } from "./KeyboardControls";
import { CHORD_HINT_MS } from "./Notices";
import { ESCAPE_HOLD_MS } from "./useFullscreenEscape";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer("stop_stream", null).answer("get_remote_stats", null).answer("send_input", null);
  installEngine();
  useAuthStore.setState({ token: "tok-1", serverUrl: "http://127.0.0.1:8080" });
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  useMachineStore.setState({ machines: [] });
});

const SCREENS = (
  <Routes>
    <Route path="/session/:machineId" element={<SessionView />} />
    <Route path="/" element={<div>machine list</div>} />
  </Routes>
);

// Returns the function that leaves the screen (unmounts it).
function openSession(path = "/session/m1?sessionId=s-42"): { unmount(): void } {
  renderAt(path, SCREENS);
  return { unmount: cleanup };
}

const flush = () => act(async () => {});
const key = (type: "keyDown" | "keyUp", code: string) => fireEvent[type](window, { code, key: code });
const sentKeys = () =>
  bridge.callsOf("send_input").map((a) => {
    const m = a.eventData as number[];
    return `${m[5] & 1 ? "-" : "+"}${m[1].toString(16)}`;
  });

describe("encryption lock", () => {
  const sealed: StreamStatus = { encryption: "encrypted", reason: null, short_code: "0123 4567 8901 2345" };
  const clear = (reason: StreamStatus["reason"]): StreamStatus => ({ encryption: "not_encrypted", reason, short_code: null });

  // Until the exchange ends, a neutral word, neither sealed nor in the clear.
  it.each<[string, StreamStatus | null, string, boolean, string]>([
    ["encrypted", sealed, "encrypted", false, "End-to-end encrypted"],
    ["a failed key exchange", clear("key_exchange_failed"), "not_encrypted", true, "Not encrypted"],
    ["no key exchange at all", clear("no_key_exchange"), "not_encrypted", true, "Not encrypted"],
    ["an unsealed message after the exchange", clear("unsealed_message"), "not_encrypted", true, "Not encrypted"],
    ["a key still to come", { encryption: "pending", reason: null, short_code: null }, "pending", false, "Securing..."],
    ["no live stream yet", null, "unknown", false, "Securing..."],
  ])("shows %s as the backend reports it, polled every second", async (_name, status, state, warned, label) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    bridge.hold("start_stream");
    bridge.answer("get_stream_status", status);
    openSession();
    await act(async () => vi.advanceTimersByTime(999));
    expect(bridge.callsOf("get_stream_status")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(bridge.callsOf("get_stream_status")).toHaveLength(1);
    expect(screen.getByTestId("encryption-lock").dataset.state).toBe(state);
    expect(screen.getByTestId("encryption-lock")).toHaveTextContent(label);
    expect(screen.queryByTestId("encryption-badge")?.textContent ?? null).toBe(warned ? "Not encrypted" : null);
    expect(screen.queryByTestId("encryption-warning")?.textContent ?? null).toBe(warned ? NOT_ENCRYPTED_LINE : null);
  });

  it("shows the short code and how to compare it on a click; a later failure replaces the lock", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    bridge.hold("start_stream");
    bridge.answer("get_stream_status", sealed);
    openSession();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId("encryption-lock")).toHaveTextContent("End-to-end encrypted");
    fireEvent.click(screen.getByTestId("encryption-lock"));
    expect(screen.getByTestId("short-code")).toHaveTextContent("0123 4567 8901 2345");
    expect(screen.getByTestId("short-code-panel")).toHaveTextContent(COMPARE_SENTENCE);

    // A failed poll keeps what was shown; an unsealed message turns it red.
    bridge.failOnce("get_stream_status", "Not connected");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId("encryption-lock").dataset.state).toBe("encrypted");
    bridge.answer("get_stream_status", clear("unsealed_message"));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId("encryption-badge")).toHaveTextContent("Not encrypted");
    expect(screen.queryByTestId("short-code")).toBeNull();
  });
});

describe("new keys after a reconnect", () => {
  const sealedWith = (short_code: string): StreamStatus => ({ encryption: "encrypted", reason: null, short_code });
  const A = "0123 4567 8901 2345";
  const B = "9999 8888 7777 6666";

  it.each([
    { name: "a code the user had compared", looked: true, said: true },
    { name: "a code the user never opened", looked: false, said: false },
  ])("a new code after $name is said beside the lock: $said", async ({ looked, said }) => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    bridge.hold("start_stream");
    bridge.answer("get_stream_status", sealedWith(A));
    openSession();
    await act(async () => vi.advanceTimersByTime(1000));
    if (looked) {
      fireEvent.click(screen.getByTestId("encryption-lock"));
      expect(screen.getByTestId("short-code")).toHaveTextContent(A);
      fireEvent.click(screen.getByTestId("encryption-lock"));
    }
    // The same code again says nothing; a reconnect's pending exchange and new code do.
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByTestId("new-keys-notice")).toBeNull();
    bridge.answer("get_stream_status", { encryption: "pending", reason: null, short_code: null });
    await act(async () => vi.advanceTimersByTime(1000));
    bridge.answer("get_stream_status", sealedWith(B));
    await act(async () => vi.advanceTimersByTime(1000));
    expect(screen.queryByTestId("new-keys-notice")?.textContent ?? null).toBe(said ? NEW_KEYS_LINE : null);
    if (!said) return;

    // Looking at the new code ends it.
    fireEvent.click(screen.getByTestId("encryption-lock"));
    expect(screen.getByTestId("short-code")).toHaveTextContent(B);
    fireEvent.click(screen.getByTestId("encryption-lock"));
    expect(screen.queryByTestId("new-keys-notice")).toBeNull();
  });
});

describe("keyboard capture", () => {
  it("asks for capture while the screen has the focus, shows the real state, and gives it back", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    const view = openSession("/session/m1");
    await flush();
    expect(bridge.shell.ops()).toContain("keyboard_capture:true");
    const indicator = () => screen.getByTestId("keyboard-capture").dataset.active;
    expect(indicator()).toBe("false");
    act(() => emitShellEvent("velmora-keyboard-capture", { active: true }));
    expect(indicator()).toBe("true");
    expect(screen.getByTestId("keyboard-capture").title).toMatch(/Ctrl\+Alt\+Shift/);

    // Losing the focus gives it back; coming back takes it again.
    bridge.shell.calls.length = 0;
    act(() => {
      window.dispatchEvent(new FocusEvent("blur"));
    });
    act(() => {
      window.dispatchEvent(new FocusEvent("focus"));
    });
    await flush();
    expect(bridge.shell.ops()).toEqual(["keyboard_capture:false", "keyboard_capture:true"]);

    bridge.shell.calls.length = 0;
    view.unmount();
    await flush();
    expect(bridge.shell.ops()).toContain("keyboard_capture:false");
  });

  it("says in a notice and in the button's tooltip when the desktop does not offer capture", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    openSession("/session/m1");
    await flush();
    const button = () => screen.getByTestId("keyboard-capture");
    expect(button().dataset.offered).toBe("true");
    act(() => emitShellEvent("velmora-keyboard-capture", { active: false, offered: false }));
    expect(button().dataset.offered).toBe("false");
    expect(button().title).toMatch(/^This desktop does not let Velmora capture the keyboard/);
    expect(screen.getByTestId("session-notice-text")).toHaveTextContent(/does not let Velmora capture the keyboard/);
  });

  it("gives the keyboard back on the release chord, without a stuck modifier, and shows the toolbar", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    openSession("/session/m1");
    fireEvent.mouseMove(screen.getByTestId("session-view"));
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.getByTestId("toolbar").dataset.shown).toBe("false");
    bridge.shell.calls.length = 0;

    for (const code of ["ControlLeft", "AltLeft", "ShiftLeft"]) key("keyDown", code);
    for (const code of ["AltLeft", "ShiftLeft", "ControlLeft"]) key("keyUp", code);
    await act(async () => {});
    expect(sentKeys()).toEqual(["+11", "+12", "+10", "-11", "-12", "-10"]);
    expect(bridge.shell.ops()).toEqual(["keyboard_capture:false"]);
    expect(screen.getByTestId("toolbar").dataset.shown).toBe("true");

    // A press on the picture takes the keyboard again.
    fireEvent.mouseDown(screen.getByTestId("video-canvas"));
    await act(async () => {});
    expect(bridge.shell.ops()).toEqual(["keyboard_capture:false", "keyboard_capture:true"]);
  });

  it("with the chord held, D disconnects and leaves the screen", async () => {
    openSession();
    for (const code of ["ShiftRight", "ControlRight", "AltLeft", "KeyD"]) key("keyDown", code);
    expect(screen.getByText("machine list")).toBeInTheDocument();
    expect(bridge.callsOf("stop_stream").length).toBeGreaterThanOrEqual(1);
  });

  it("after the chord the toolbar has the keys: Tab walks it, Escape hands them back", async () => {
    vi.spyOn(document, "hasFocus").mockReturnValue(true);
    openSession("/session/m1");
    for (const code of ["ControlLeft", "AltLeft", "ShiftLeft"]) key("keyDown", code);
    for (const code of ["AltLeft", "ShiftLeft", "ControlLeft"]) key("keyUp", code);
    await flush();
    const bar = screen.getByRole("toolbar");
    expect(bar).toContainElement(document.activeElement as HTMLElement);
    const sent = bridge.callsOf("send_input").length;

    const tab = fireEvent.keyDown(document.activeElement!, { code: "Tab", key: "Tab" });
    fireEvent.keyUp(document.activeElement!, { code: "Tab", key: "Tab" });
    expect(tab).toBe(true); // not suppressed: the engine moves the focus
    fireEvent.keyDown(document.activeElement!, { code: "Escape", key: "Escape" });
    await flush();
    expect(document.activeElement).toBe(document.body);
    expect(bridge.shell.ops().at(-1)).toBe("keyboard_capture:true");
    fireEvent.keyUp(window, { code: "Escape", key: "Escape" });
    expect(sentKeys().slice(sent)).toEqual([]);
  });

  it("stays shown while the pointer or the focus is on the bar", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    openSession("/session/m1");
    const toolbar = screen.getByTestId("toolbar");
    const bar = screen.getByRole("toolbar");
    fireEvent.mouseMove(screen.getByTestId("session-view"));
    fireEvent.mouseEnter(bar);
    act(() => vi.advanceTimersByTime(10000));
    expect(toolbar.dataset.shown).toBe("true");
    fireEvent.mouseLeave(bar);
    act(() => screen.getByTestId("mute-button").focus());
    act(() => vi.advanceTimersByTime(10000));
    expect(toolbar.dataset.shown).toBe("true");
    act(() => screen.getByTestId("mute-button").blur());
    act(() => vi.advanceTimersByTime(3000));
    expect(toolbar.dataset.shown).toBe("false");
  });

  it("stays shown when it slides in under a pointer that then rests there, with no enter event", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    openSession("/session/m1");
    const toolbar = screen.getByTestId("toolbar");
    vi.spyOn(screen.getByRole("toolbar"), "getBoundingClientRect").mockReturnValue(new DOMRect(400, 8, 420, 46));
    const view = screen.getByTestId("session-view");
    // Off the bar: the rest hides it; the next move, onto the bar's place, brings it back.
    fireEvent.mouseMove(view, { clientX: 600, clientY: 400 });
    act(() => vi.advanceTimersByTime(3000));
    expect(toolbar.dataset.shown).toBe("false");
    fireEvent.mouseMove(view, { clientX: 600, clientY: 30 });
    act(() => vi.advanceTimersByTime(10000));
    expect(toolbar.dataset.shown).toBe("true");
    fireEvent.mouseMove(view, { clientX: 600, clientY: 60 });
    act(() => vi.advanceTimersByTime(3000));
    expect(toolbar.dataset.shown).toBe("false");
  });

  it("the Send keys menu holds the keys while open; Escape closes it and sends nothing", () => {
    openSession("/session/m1");
    fireEvent.click(screen.getByTestId("special-keys-button"));
    const first = screen.getByTestId("special-key-ctrl-alt-del");
    expect(document.activeElement).toBe(first);
    fireEvent.keyDown(first, { code: "ArrowDown", key: "ArrowDown" });
    expect(document.activeElement).toBe(screen.getByTestId("special-key-alt-tab"));
    fireEvent.keyDown(document.activeElement!, { code: "Escape", key: "Escape" });
    fireEvent.keyUp(window, { code: "Escape", key: "Escape" });
    expect(screen.queryByTestId("special-keys-menu")).toBeNull();
    expect(sentKeys()).toEqual([]);
  });

  it("sends Ctrl+Alt+Del from the menu as presses and releases", () => {
    openSession("/session/m1");
    fireEvent.click(screen.getByTestId("special-keys-button"));
    fireEvent.click(screen.getByTestId("special-key-ctrl-alt-del"));
    expect(sentKeys()).toEqual(["+11", "+12", "+2e", "-2e", "-12", "-11"]);
    expect(screen.queryByTestId("special-keys-menu")).toBeNull();
  });
});

describe("full screen hint and scaling", () => {
  // Stands in for the engine's full screen: the element shown in it, and leaving it.
  function fakeFullscreen() {
    const page = {
      element: null as Element | null,
      leave: vi.fn(() => {
        page.element = null;
        document.dispatchEvent(new Event("fullscreenchange"));
        return Promise.resolve();
      }),
      restore() {
        delete (document as { fullscreenElement?: unknown }).fullscreenElement;
        delete (document as { exitFullscreen?: unknown }).exitFullscreen;
      },
    };
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => page.element });
    Object.defineProperty(document, "exitFullscreen", { configurable: true, value: page.leave });
    return page;
  }

  it.each([
    [true, "Escape goes to the remote machine: hold it for 2 seconds to leave full screen."],
    [false, "Press Escape to leave full screen."],
  ])("on entering full screen says for a while how to leave it (keyboard captured: %s)", (captured, escape) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const page = fakeFullscreen();
    try {
      openSession("/session/m1");
      act(() => emitShellEvent("velmora-keyboard-capture", { active: captured }));
      expect(screen.queryByTestId("chord-hint")).toBeNull();
      page.element = document.documentElement;
      act(() => {
        document.dispatchEvent(new Event("fullscreenchange"));
      });
      expect(screen.getByTestId("chord-hint")).toHaveTextContent(`${escape} ${CHORD_HINT}.`);
      act(() => vi.advanceTimersByTime(CHORD_HINT_MS - 1));
      expect(screen.getByTestId("chord-hint")).toBeInTheDocument();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByTestId("chord-hint")).toBeNull();
    } finally {
      page.restore();
    }
  });

  it("gives the remote machine the Escape that full screen hands over; held for 2 s it leaves full screen", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const page = fakeFullscreen();
    const escape = (released: boolean, repeat = false) => act(() => emitShellEvent("velmora-escape", { released, repeat }));
    try {
      openSession("/session/m1");
      page.element = document.documentElement;
      escape(false);
      escape(true);
      expect(sentKeys()).toEqual(["+1b", "-1b"]);
      act(() => vi.advanceTimersByTime(ESCAPE_HOLD_MS));
      expect(page.leave).not.toHaveBeenCalled();

      // Held: the engine repeats the press, which does not restart the wait.
      escape(false);
      act(() => vi.advanceTimersByTime(ESCAPE_HOLD_MS - 1));
      escape(false, true);
      expect(page.leave).not.toHaveBeenCalled();
      act(() => vi.advanceTimersByTime(1));
      expect(page.leave).toHaveBeenCalledTimes(1);
      escape(true);
      expect(sentKeys()).toEqual(["+1b", "-1b", "+1b", "+1b", "-1b"]);
    } finally {
      page.restore();
    }
  });

  it("at 1:1 sizes both surfaces to the picture in device pixels; Fit fills the view again", async () => {
    vi.stubGlobal("devicePixelRatio", 2);
    openSession("/session/m1");
    const [video, cursor] = [screen.getByTestId("video-canvas") as HTMLCanvasElement, screen.getByTestId("cursor-canvas") as HTMLCanvasElement];
    // A 1080p picture, as the engine sizes both bitmaps to it.
    act(() => {
      for (const surface of [video, cursor]) {
        surface.width = 1920;
        surface.height = 1080;
      }
    });
    await flush();
    fireEvent.click(screen.getByTestId("scaling-button"));
    expect(screen.getByTestId("scaling-button")).toHaveTextContent("1:1");
    expect(screen.getByTestId("video-view").dataset.scaling).toBe("one_to_one");
    for (const surface of [video, cursor]) expect([surface.style.width, surface.style.height]).toEqual(["960px", "540px"]);

    fireEvent.click(screen.getByTestId("scaling-button"));
    expect(screen.getByTestId("scaling-button")).toHaveTextContent("Fit");
    expect(video.style.width).toBe("");
    expect(video.classList.contains("object-contain")).toBe(true);
  });
});

describe("window title and clipboard notice", () => {
  it("names the machine while the session is open", () => {
    useMachineStore.setState({ machines: [{ id: "m1", machine_name: "Build box", os_info: null, is_online: true, last_seen: null }] });
    const view = openSession("/session/m1");
    expect(document.title).toBe("Build box - Velmora");
    view.unmount();
    expect(document.title).toBe("Tarnwick");
  });

  it("says how much went each way after a clipboard sync", async () => {
    let local = "twelve chars";
    bridge.answer("send_clipboard", null).answer("get_remote_clipboard", "x".repeat(31));
    openSession("/session/m1");
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { readText: async () => local, writeText: async (t: string) => void (local = t) },
    });
    try {
      await act(async () => fireEvent.click(screen.getByTitle("Sync clipboard")));
      await flush();
      expect(screen.getByTestId("session-notice")).toHaveTextContent("Sent 12 characters, received 31");
      expect(local).toBe("x".repeat(31));
    } finally {
      delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });
});

describe("closing the window", () => {
  // Every step in order: the window's operations, stop_stream, and files handed to the engine.
  let log: string[];
  beforeEach(() => {
    log = [];
    const request = bridge.shell.request;
    Object.defineProperty(bridge.shell, "request", {
      value: (op: Parameters<typeof request>[0], args: Parameters<typeof request>[1]) => {
        log.push(op);
        return request(op, args);
      },
    });
    bridge.answerWith("stop_stream", () => {
      log.push("stop_stream");
      return null;
    });
    Object.defineProperty(URL, "createObjectURL", { configurable: true, value: () => "blob:test/0" });
    Object.defineProperty(URL, "revokeObjectURL", { configurable: true, value: () => {} });
    // The shell writes the file and reports it a moment later.
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      const name = this.download;
      log.push(`download ${name.slice(-4)}`);
      setTimeout(() => emitShellEvent("velmora-download", { name, path: `/home/u/Downloads/${name}`, folder: "/home/u/Downloads" }), 0);
    });
  });
  afterEach(() => {
    delete (URL as { createObjectURL?: unknown }).createObjectURL;
    delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
  });

  // A live session that has received the clip, with the pump parked at its next get_frames.
  async function openLive() {
    bridge.answer("start_stream", null);
    bridge.answerOnce("get_frames", frameBatch(splitAccessUnits(readClip()).map((u) => videoMessage(u.data, u.key))));
    const parked = bridge.hold("get_frames");
    const view = openSession();
    await act(async () => {
      await parked.made;
    });
    return view;
  }

  it("tells the shell the session is live while the screen is open", async () => {
    const view = await openLive();
    expect(bridge.shell.ops()).toContain("close_guard:true");
    view.unmount();
    expect(bridge.shell.ops().at(-1)).toBe("close_guard:false");
  });

  it("acknowledges a close request at once and asks; Cancel keeps the session", async () => {
    await openLive();
    log.length = 0;
    act(() => emitShellEvent("velmora-close-request"));
    expect(log).toEqual(["close_ack"]);
    expect(screen.getByTestId("close-dialog")).toHaveTextContent("Disconnect and close Velmora?");
    fireEvent.click(screen.getByTestId("close-cancel"));
    await flush();
    expect(screen.queryByTestId("close-dialog")).toBeNull();
    expect(log).toEqual(["close_ack"]);
    expect(screen.getByTestId("session-view")).toBeInTheDocument();
  });

  it("while asking, keeps the keys: the safe choice (Cancel) has the focus, Escape cancels, nothing is sent", async () => {
    await openLive();
    const sent = bridge.callsOf("send_input").length;
    act(() => emitShellEvent("velmora-close-request"));
    expect(document.activeElement).toBe(screen.getByTestId("close-cancel"));
    fireEvent.keyDown(document.activeElement!, { code: "Escape", key: "Escape" });
    fireEvent.keyUp(window, { code: "Escape", key: "Escape" });
    await flush();
    expect(screen.queryByTestId("close-dialog")).toBeNull();
    expect(bridge.callsOf("send_input")).toHaveLength(sent);
  });

  it("on Close saves the running recording, stops the stream, and only then closes the window", async () => {
    await openLive();
    fireEvent.click(screen.getByTitle("Record session"));
    await waitFor(() => expect(screen.getByTestId("rec-badge")).toBeInTheDocument());
    log.length = 0;
    act(() => emitShellEvent("velmora-close-request"));
    fireEvent.click(screen.getByTestId("close-confirm"));
    await waitFor(() => expect(log.at(-1)).toBe("close_window"));
    expect(log).toEqual(["close_ack", "download .mp4", "stop_stream", "close_window"]);
  });
});
