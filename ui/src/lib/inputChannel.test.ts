import { describe, expect, it } from "vitest";
import { InputChannel } from "./inputChannel";
import { installFakeBridge } from "../test/fakeBridge";

const OFFER = { url: "ws://127.0.0.1:40000/input", protocol: "velmora-input.ab" };

// Stands in for the engine's WebSocket: the test opens and closes it.
class TestSocket {
  readyState: number = WebSocket.CONNECTING;
  binaryType = "blob";
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  readonly sent: number[] = [];
  send(data: Uint8Array) {
    this.sent.push(data[0]);
  }
  opened() {
    this.readyState = WebSocket.OPEN;
    this.onopen?.();
  }
  closed() {
    this.readyState = WebSocket.CLOSED;
    this.onclose?.();
  }
}

function setup(offered = true) {
  const bridge = installFakeBridge();
  bridge.answer("send_input", null).answer("send_clipboard", null);
  const sockets: TestSocket[] = [];
  let now = 0;
  const channel = new InputChannel({
    offer: () => (offered ? OFFER : undefined),
    openSocket: (offer) => {
      expect(offer).toEqual(OFFER);
      const socket = new TestSocket();
      sockets.push(socket);
      return socket as unknown as WebSocket;
    },
    now: () => now,
  });
  const key = (n: number) => channel.sendInput(new Uint8Array([n, 0, 0]));
  const viaBridge = () => bridge.callsOf("send_input").map((a) => (a.eventData as number[])[0]);
  return { bridge, channel, sockets, key, viaBridge, advance: (ms: number) => (now += ms) };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("input channel", () => {
  it("uses the bridge alone where the window offers no socket", async () => {
    const { sockets, key, viaBridge } = setup(false);
    await key(1);
    await key(2);
    expect(viaBridge()).toEqual([1, 2]);
    expect(sockets).toHaveLength(0);
  });

  it("sends through the open socket once the bridge has answered everything it took", async () => {
    const { bridge, channel, sockets, key, viaBridge } = setup();
    channel.prepare();
    expect(sockets).toHaveLength(1);
    const held = bridge.hold("send_input");
    void key(1); // still connecting: the bridge
    sockets[0].opened();
    void key(2); // open, but 1 is unanswered: still the bridge, behind it
    expect(viaBridge()).toEqual([1, 2]);
    held.resolve(null);
    await settle();
    await key(3);
    await key(4);
    expect(viaBridge()).toEqual([1, 2]);
    expect(sockets[0].sent).toEqual([3, 4]);
    expect(sockets).toHaveLength(1);
  });

  it("keeps a key behind clipboard text that is still on its way", async () => {
    const { bridge, channel, sockets, key, viaBridge } = setup();
    channel.prepare();
    sockets[0].opened();
    const held = bridge.hold("send_clipboard");
    const sent = channel.sendClipboard("paste me");
    void key(7);
    expect(sockets[0].sent).toEqual([]);
    expect(bridge.commands()).toEqual(["send_clipboard", "send_input"]);
    held.resolve(null);
    await sent;
    await settle();
    void key(8);
    expect(sockets[0].sent).toEqual([8]);
    expect(viaBridge()).toEqual([7]);
  });

  it("falls back to the bridge when the socket closes and tries again later, less often each time", async () => {
    const { channel, sockets, key, viaBridge, advance } = setup();
    channel.prepare();
    sockets[0].closed(); // refused
    await key(1);
    expect(sockets).toHaveLength(1);
    advance(500);
    await key(2); // a new socket, still connecting
    expect(sockets).toHaveLength(2);
    sockets[1].closed();
    advance(500);
    await key(3);
    expect(sockets).toHaveLength(2); // waits twice as long now
    advance(500);
    await key(4);
    expect(sockets).toHaveLength(3);
    sockets[2].opened();
    await key(5);
    sockets[2].closed(); // dropped after it had worked
    await key(6);
    expect(viaBridge()).toEqual([1, 2, 3, 4, 6]);
    expect(sockets[2].sent).toEqual([5]);
    advance(500); // an open socket reset the wait
    channel.prepare();
    expect(sockets).toHaveLength(4);
  });
});
