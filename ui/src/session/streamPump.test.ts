import { afterEach, describe, expect, it, vi } from "vitest";
import { READ_REPORT_BYTES, StreamPump, type PumpSink } from "./streamPump";
import { FEED_MESSAGE, FEED_STAMP_BYTES } from "./feedRecords";
import { installFakeBridge } from "../test/fakeBridge";

const OFFER = { url: "ws://127.0.0.1:40000/stream", protocol: "velmora-page.ab" };

// Stands in for the engine's WebSocket: the test opens, feeds and closes it.
class TestSocket {
  static made: TestSocket[] = [];
  readonly sent: Uint8Array[] = [];
  binaryType = "blob";
  onopen: (() => void) | null = null;
  onmessage: ((event: { data: ArrayBuffer }) => void) | null = null;
  onclose: ((event: { code: number }) => void) | null = null;
  closedWith: number | null = null;
  constructor(
    readonly url: string,
    readonly protocol: string,
  ) {
    TestSocket.made.push(this);
  }
  send(data: Uint8Array) {
    this.sent.push(data);
  }
  close(code: number) {
    this.closedWith = code;
    this.onclose?.({ code });
  }
  opened() {
    this.onopen?.();
  }
  receive(bytes: Uint8Array) {
    this.onmessage?.({ data: bytes.slice().buffer });
  }
  ended(code: number) {
    this.onclose?.({ code });
  }
}

// One message record: length, kind, the backend's stamps, the message.
function record(message: number[]): Uint8Array {
  const body = 1 + FEED_STAMP_BYTES + message.length;
  const bytes = new Uint8Array(4 + body);
  new DataView(bytes.buffer).setUint32(0, body, true);
  bytes[4] = FEED_MESSAGE;
  bytes.set(message, 5 + FEED_STAMP_BYTES);
  return bytes;
}

function setup(streamFeed?: string) {
  const bridge = installFakeBridge();
  bridge.shell.streamSocket = OFFER;
  if (streamFeed) (bridge.shell as { streamFeed?: string }).streamFeed = streamFeed;
  TestSocket.made = [];
  vi.stubGlobal("WebSocket", TestSocket);
  const delivered: number[][] = [];
  const sink: PumpSink = {
    deliver: (message) => delivered.push(Array.from(message)),
    rejected: () => {},
    lost: vi.fn(),
    drops: () => {},
  };
  return { bridge, pump: new StreamPump(sink), delivered, sink };
}

const socket = (n: number) => TestSocket.made[n];
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("stream pump on the stream socket", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
  });

  it("hands over each message, reports what it took as u64 little-endian, and ends on a normal close", async () => {
    const { pump, delivered } = setup();
    const end = pump.pump();
    expect(socket(0).url).toBe(OFFER.url);
    expect(socket(0).protocol).toBe(OFFER.protocol);
    expect(socket(0).binaryType).toBe("arraybuffer");
    socket(0).opened();
    const big = new Array(READ_REPORT_BYTES).fill(7);
    const batch = new Uint8Array([...record([1, 2]), ...record([3])]);
    socket(0).receive(batch);
    expect(socket(0).sent).toHaveLength(0);
    socket(0).receive(record(big));
    expect(delivered.map((m) => m.length)).toEqual([2, 1, READ_REPORT_BYTES]);
    expect(socket(0).sent).toHaveLength(1);
    const report = new DataView(socket(0).sent[0].buffer);
    expect(socket(0).sent[0]).toHaveLength(8);
    expect(Number(report.getBigUint64(0, true))).toBe(batch.length + record(big).length);
    socket(0).ended(1000);
    expect(await end).toBe("ended");
  });

  it("opens a new socket after one that broke, saying messages may be lost", async () => {
    const { pump, sink, delivered } = setup();
    const end = pump.pump();
    socket(0).opened();
    socket(0).ended(1006);
    await vi.waitFor(() => expect(TestSocket.made).toHaveLength(2));
    expect(sink.lost).toHaveBeenCalledTimes(1);
    socket(1).opened();
    socket(1).receive(record([9]));
    expect(delivered).toEqual([[9]]);
    await pump.stop();
    expect(socket(1).closedWith).toBe(1000);
    expect(await end).toBe("stopped");
  });

  it("reads the stream response when the socket cannot be opened at all", async () => {
    const { pump } = setup("/stream-feed");
    const fetched: string[] = [];
    vi.stubGlobal("fetch", (url: string) => {
      fetched.push(url);
      return Promise.resolve(new Response(new Uint8Array(record([5]))));
    });
    const end = pump.pump();
    socket(0).ended(1006); // refused before it opened
    expect(await end).toBe("ended");
    expect(fetched).toEqual(["/stream-feed"]);
  });

  it("keeps to the response or to get_frames when the page is told to", async () => {
    for (const path of ["response", "pull"]) {
      const { pump, bridge } = setup("/stream-feed");
      localStorage.setItem("velmora.streamPath", path);
      vi.stubGlobal("fetch", () => Promise.resolve(new Response(new Uint8Array(0))));
      bridge.answer("get_frames", null);
      expect(await pump.pump()).toBe("ended");
      expect(TestSocket.made).toHaveLength(0);
      expect(bridge.commands().includes("get_frames")).toBe(path === "pull");
      await settle();
    }
  });
});
