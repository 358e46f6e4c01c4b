// A stream that ends without the user asking is brought back under an overlay: the same
// session first, then a new session to the same machine; one stream and one attempt at a time;
// the user's Disconnect, Back or leaving the screen ends it.
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App from "../../App";
import { MAX_ATTEMPTS, reconnectDelay } from "../../session/reconnectPolicy";
import { useAuthStore } from "../../stores/authStore";
import { TestDecoder } from "../../test/engine";
import type { FakeBridge } from "../../test/fakeBridge";
import { frameBatch, videoMessage } from "../../test/messages";
import { StreamScript, flush, openSession, openStreaming, setUpStreamingScreen, status } from "../../test/sessionScreen";
import { renderAt } from "../../test/ui";

let bridge: FakeBridge;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  bridge = setUpStreamingScreen();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const overlay = () => screen.queryByTestId("reconnect-overlay");
const overlayText = () => screen.getByTestId("reconnect-text").textContent;
const address = () => screen.getByTestId("address").textContent;
const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
// The first attempt's call of `cmd`, made and held.
async function heldAtFirstAttempt(cmd: string) {
  const held = bridge.hold(cmd);
  await wait(reconnectDelay(1));
  await act(async () => {
    await held.made;
  });
  return held;
}
// A normal loss: the stream ran, a message came, and then it ended. A stream that ends before
// its first message is a refusal of the session instead.
async function lose(stream: StreamScript) {
  await stream.send(videoMessage([9], true));
  await stream.end();
}
// What the relay's HTTP refusal of an upgrade reads like.
const DECLINED_404 = "WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 404)";
// Commands made since `from` calls, stop and start only.
const streamCommands = (from: number) =>
  bridge.calls.slice(from).filter((c) => c.cmd === "stop_stream" || c.cmd === "start_stream" || c.cmd === "create_session");

describe("session screen: reconnecting", () => {
  it("keeps the last picture under the overlay and comes back with the same session", async () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const { stream } = await openStreaming(bridge);
    await stream.send(videoMessage([1], true));
    await act(async () => TestDecoder.instances[0].emit(320, 200));
    clock = 1000;
    await stream.send(videoMessage([2], false));
    expect(screen.getByTestId("fps")).toHaveTextContent("1 fps");
    const canvas = screen.getByTestId("video-canvas") as HTMLCanvasElement;

    const before = bridge.calls.length;
    await stream.end();
    expect(overlayText()).toBe("Connection lost - reconnecting (attempt 1)...");
    expect(screen.getByTestId("reconnect-now")).toHaveTextContent("Reconnect now");
    expect(screen.getByTestId("reconnect-back")).toHaveTextContent("Back to machines");
    expect([canvas.width, canvas.height]).toEqual([320, 200]);
    // No figure claims a stream that is not there.
    expect(screen.getByTestId("fps")).toHaveTextContent("0 fps");
    expect(screen.getByTestId("quality-dot").dataset.level).toBe("red");

    await wait(reconnectDelay(1) - 1);
    expect(streamCommands(before)).toEqual([]);
    await wait(1);
    await stream.waitForPump();
    // The old stream is stopped before the new one starts.
    expect(streamCommands(before)).toEqual([
      { cmd: "stop_stream", args: {} },
      { cmd: "start_stream", args: { serverUrl: "http://127.0.0.1:8080", token: "tok-1", sessionId: "s-42" } },
    ]);

    // Connected, but the overlay stays until a picture; the decoder starts again at a key frame.
    expect(overlay()).not.toBeNull();
    await stream.send(videoMessage([3], false), videoMessage([4], true));
    expect(TestDecoder.instances[0].chunks.map((c) => c.data[0])).toEqual([1, 2, 4]);
    await act(async () => TestDecoder.instances[0].emit(320, 200));
    expect(overlay()).toBeNull();
    expect(status()).toBe("Receiving frames");
  });

  it("asks for a new session to the same machine when the relay refuses the old one, and the address follows", async () => {
    const { stream } = await openStreaming(bridge);
    bridge.failOnce("start_stream", DECLINED_404);
    bridge.answerOnce("create_session", { session_id: "s-77" });
    await stream.send(videoMessage([9], true));
    const before = bridge.calls.length;
    await stream.end();
    await wait(reconnectDelay(1));
    await stream.waitForPump();
    expect(streamCommands(before).map((c) => [c.cmd, c.args.sessionId ?? c.args.machineId ?? null])).toEqual([
      ["stop_stream", null],
      ["start_stream", "s-42"],
      ["create_session", "m1"],
      ["start_stream", "s-77"],
    ]);
    expect(address()).toBe("/session/m1?sessionId=s-77");
    await stream.send(videoMessage([1], true));
    await act(async () => TestDecoder.instances[0].emit(64, 64));
    expect(overlay()).toBeNull();

    // The next loss tries the new session first.
    const again = bridge.calls.length;
    await lose(stream);
    await wait(reconnectDelay(1));
    await stream.waitForPump();
    expect(streamCommands(again).map((c) => [c.cmd, c.args.sessionId ?? null])).toEqual([
      ["stop_stream", null],
      ["start_stream", "s-77"],
    ]);
  });

  it("replaces a session whose stream ends before its first message at once, and waits if the new one does too", async () => {
    const { stream } = await openStreaming(bridge);
    bridge.answerOnce("create_session", { session_id: "s-77" });
    const before = bridge.calls.length;
    await stream.end();
    await stream.waitForPump();
    // No wait: the old id is not tried again.
    expect(streamCommands(before).map((c) => [c.cmd, c.args.sessionId ?? c.args.machineId ?? null])).toEqual([
      ["stop_stream", null],
      ["create_session", "m1"],
      ["start_stream", "s-77"],
    ]);
    expect(address()).toBe("/session/m1?sessionId=s-77");

    // The new session's stream ends at once as well: the next one waits its turn.
    bridge.answerOnce("create_session", { session_id: "s-78" });
    const again = bridge.calls.length;
    await stream.end();
    await wait(reconnectDelay(2) - 1);
    expect(streamCommands(again)).toEqual([]);
    await wait(1);
    await stream.waitForPump();
    expect(streamCommands(again).map((c) => [c.cmd, c.args.sessionId ?? c.args.machineId ?? null])).toEqual([
      ["stop_stream", null],
      ["create_session", "m1"],
      ["start_stream", "s-78"],
    ]);
    await stream.send(videoMessage([1], true));
    await act(async () => TestDecoder.instances[0].emit(64, 64));
    expect(overlay()).toBeNull();
  });

  it("replaces a session whose first upgrade the relay refuses", async () => {
    bridge.failOnce("start_stream", DECLINED_404);
    bridge.answerOnce("create_session", { session_id: "s-77" });
    const stream = new StreamScript(bridge);
    openSession();
    await stream.waitForPump();
    expect(streamCommands(0).map((c) => [c.cmd, c.args.sessionId ?? c.args.machineId ?? null])).toEqual([
      ["start_stream", "s-42"],
      ["stop_stream", null],
      ["create_session", "m1"],
      ["start_stream", "s-77"],
    ]);
  });

  it("backs off, gives up after the last attempt, and starts over on Reconnect now", async () => {
    const { stream } = await openStreaming(bridge);
    bridge.fail("start_stream", "WebSocket connection failed: Connection refused");
    await lose(stream);
    expect(screen.queryByTestId("reconnect-failure")).toBeNull();
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      expect(overlayText()).toBe(`Connection lost - reconnecting (attempt ${attempt})...`);
      await wait(reconnectDelay(attempt));
      // Why the attempt failed is on screen, not in the console alone.
      expect(screen.getByTestId("reconnect-failure")).toHaveTextContent("WebSocket connection failed: Connection refused");
    }
    expect(bridge.callsOf("start_stream")).toHaveLength(1 + MAX_ATTEMPTS);
    // A relay out of reach has not refused the session: no new one is asked for.
    expect(bridge.callsOf("create_session")).toEqual([]);
    expect(overlay()!.dataset.phase).toBe("gaveUp");
    expect(overlayText()).toMatch(/stopped trying to reconnect/);
    expect(status()).toBe("Stream ended");
    await wait(10 * 60_000);
    expect(bridge.callsOf("start_stream")).toHaveLength(1 + MAX_ATTEMPTS);

    bridge.answer("start_stream", null);
    fireEvent.click(screen.getByTestId("reconnect-now"));
    await stream.waitForPump();
    expect(bridge.callsOf("start_stream")).toHaveLength(2 + MAX_ATTEMPTS);
    expect(overlay()!.dataset.phase).toBe("resuming");
    expect(screen.queryByTestId("reconnect-failure")).toBeNull();
  });

  it("ends the stream like a close after repeated failed calls", async () => {
    const { stream } = await openStreaming(bridge);
    bridge.fail("get_frames", "Not connected");
    await act(async () => stream.pending.reject("Not connected"));
    expect(overlay()).toBeNull();
    await wait(4 * 100);
    expect(overlay()).not.toBeNull();
    expect(screen.getByTestId("reconnect-failure")).toHaveTextContent("Not connected");
    expect(bridge.callsOf("get_frames")).toHaveLength(5);
  });

  it("runs one attempt at a time and never starts a stream before the old one has stopped", async () => {
    const { stream } = await openStreaming(bridge);
    await lose(stream);
    const stop = await heldAtFirstAttempt("stop_stream");
    expect(bridge.callsOf("start_stream")).toHaveLength(1);
    expect(screen.getByTestId("reconnect-now")).toBeDisabled();
    fireEvent.click(screen.getByTestId("reconnect-now"));
    await wait(60_000);
    expect(bridge.callsOf("start_stream")).toHaveLength(1);
    expect(bridge.callsOf("stop_stream")).toHaveLength(1);

    await act(async () => stop.resolve(null));
    await stream.waitForPump();
    expect(bridge.callsOf("start_stream")).toHaveLength(2);
  });

  const ways: { name: string; end(view: ReturnType<typeof openSession>): void; leaves: boolean }[] = [
    { name: "Back to machines", end: () => fireEvent.click(screen.getByTestId("reconnect-back")), leaves: true },
    { name: "Disconnect", end: () => fireEvent.click(screen.getByTestId("disconnect-button")), leaves: true },
    { name: "leaving the screen", end: (view) => view.unmount(), leaves: false },
  ];

  it.each(ways)("$name cancels reconnecting", async ({ end, leaves }) => {
    const { stream, view } = await openStreaming(bridge);
    await lose(stream);
    end(view);
    if (leaves) expect(address()).toBe("/");
    const made = streamCommands(0).length;
    await wait(10 * 60_000);
    expect(streamCommands(0)).toHaveLength(made);
    view.unmount();
  });

  it("signing out cancels reconnecting", async () => {
    useAuthStore.setState({ restored: true });
    const stream = new StreamScript(bridge);
    renderAt("/session/m1?sessionId=s-42", <App />);
    await stream.waitForPump();
    await lose(stream);
    expect(overlay()).not.toBeNull();
    act(() => useAuthStore.getState().logout());
    expect(overlay()).toBeNull();
    const made = streamCommands(0).length;
    await wait(10 * 60_000);
    expect(streamCommands(0)).toHaveLength(made);
  });

  it("a start that completes after Disconnect is not pumped", async () => {
    const { stream } = await openStreaming(bridge);
    await lose(stream);
    const start = await heldAtFirstAttempt("start_stream");
    const polls = bridge.callsOf("get_frames").length;
    fireEvent.click(screen.getByTestId("disconnect-button"));
    await act(async () => start.resolve(null));
    await flush();
    await wait(60_000);
    expect(bridge.callsOf("get_frames")).toHaveLength(polls);
    expect(bridge.callsOf("start_stream")).toHaveLength(2);
  });

  it("adds the drop counts of every stream of the screen", async () => {
    const { stream } = await openStreaming(bridge);
    await stream.answer(frameBatch([videoMessage([1], true)], { video: 2, audio: 1 }));
    await stream.end();
    await wait(reconnectDelay(1));
    await stream.waitForPump();
    await stream.answer(frameBatch([videoMessage([2], true)], { video: 1, audio: 0 }));
    expect(screen.getByTestId("dropped")).toHaveTextContent("4 dropped");
  });
});
