// The session screen keeps video whole: no gap reaches the decoder, a failed decoder is
// replaced, and what was dropped on the way is counted and shown.
import { act, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { splitAccessUnits } from "../../test/annexB";
import { readX264Clip } from "../../test/clip";
import { TestDecoder } from "../../test/engine";
import type { FakeBridge } from "../../test/fakeBridge";
import { audioMessage, frameBatch, videoMessage } from "../../test/messages";
import { StreamScript, openStreaming, setUpStreamingScreen, status } from "../../test/sessionScreen";
import { videoPaths } from "../../test/videoWorker";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = setUpStreamingScreen();
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const key = (n: number) => videoMessage([n], true);
const delta = (n: number) => videoMessage([n], false);
// What a decoder was fed, as "K1 d2 ...".
const fed = (decoder: TestDecoder) => decoder.chunks.map((c) => `${c.type === "key" ? "K" : "d"}${c.data[0]}`).join(" ");
const indicator = () => screen.getByTestId("quality-indicator").dataset;

describe.each(videoPaths)("session screen: no gap reaches the decoder, video $where", ({ install }) => {
  beforeEach(install);

  const losses: { name: string; lose(stream: StreamScript): Promise<void> }[] = [
    { name: "a video message too short to read", lose: (stream) => stream.send(videoMessage([], false).subarray(0, 13)) },
    // The answer says two messages and holds one: the second is missing.
    { name: "an answer cut short", lose: (stream) => stream.answer({ ...frameBatch([audioMessage(48000, 2, 8)]), count: 2 }) },
    { name: "a failed get_frames call", lose: (stream) => stream.fail("Not connected") },
  ];

  it.each(losses)("after $name, deltas are skipped until the next key frame", async ({ lose }) => {
    const { stream } = await openStreaming(bridge);
    await stream.send(key(1), delta(2));
    await lose(stream);
    await stream.send(delta(3), delta(4), key(5), delta(6));
    expect(fed(TestDecoder.instances[0])).toBe("K1 d2 K5 d6");
    expect(TestDecoder.instances).toHaveLength(1);
  });

  it("a reference picture that never arrived holds the deltas after it back until a key frame, and the screen says so", async () => {
    // Decode order of libx264 with B-references; access unit 2 is a reference picture.
    const units = splitAccessUnits(readX264Clip()).map((u) => u.data);
    const which = (decoder: TestDecoder) =>
      decoder.chunks.map((c) => units.findIndex((u) => u.length === c.data.length && u.every((b, i) => b === c.data[i]))).join(" ");
    const { stream } = await openStreaming(bridge);
    const decoder = TestDecoder.instances[0];
    await stream.send(videoMessage(units[0], true), videoMessage(units[1], false));
    await stream.send(...units.slice(3, 8).map((u) => videoMessage(u, false)));
    expect(which(decoder)).toBe("0 1");
    expect(status()).toBe("Recovering video...");
    // A slow decoder's pictures of units from before the gap, late, the first of them too: the
    // notice stays.
    const early = decoder.chunks.map((c) => c.timestamp);
    await act(async () => decoder.emit(64, 48, early[0]));
    await act(async () => decoder.emit(64, 48, early[1]));
    expect(status()).toBe("Recovering video...");

    await stream.send(videoMessage(units[0], true), videoMessage(units[1], false));
    expect(which(decoder)).toBe("0 1 0 1");
    await act(async () => decoder.emit(64, 48, early[1]));
    expect(status()).toBe("Recovering video...");
    await act(async () => decoder.emit(64, 48));
    expect(status()).toBe("Receiving frames");
    expect(screen.queryByTestId("recovering-notice")).toBeNull();
    expect(indicator().recoveries).toBe("0");
  });

  it("a message the page cannot handle is dropped alone: the rest of its answer is handled, without a pause", async () => {
    const { stream } = await openStreaming(bridge);
    await stream.answer(frameBatch([audioMessage(48000, 1, 3), key(1), delta(2)]));
    expect(fed(TestDecoder.instances[0])).toBe("K1 d2");
    expect(indicator().rejected).toBe("1");
    // The next call was made at once: answer() waits for it.
    expect(bridge.callsOf("get_frames")).toHaveLength(2);
  });

  it("an answer that comes after the screen was left reaches no decoder", async () => {
    const { stream, view } = await openStreaming(bridge);
    await stream.send(key(1));
    const late = stream.pending;
    view.unmount();
    await act(async () => late.resolve(frameBatch([key(2), delta(3)])));
    expect(TestDecoder.instances).toHaveLength(1);
    expect(fed(TestDecoder.instances[0])).toBe("K1");
  });
});

describe.each(videoPaths)("session screen: decoder recovery, video $where", ({ install }) => {
  beforeEach(install);

  const failures: { name: string; fail(decoder: TestDecoder, stream: StreamScript): Promise<void> }[] = [
    { name: "the decoder reports an error", fail: (decoder) => act(async () => decoder.fail("Decode error")) },
    {
      name: "a decode call throws",
      fail: (decoder, stream) => {
        decoder.decode = () => {
          throw new DOMException("Decode error", "EncodingError");
        };
        return stream.send(delta(9));
      },
    },
  ];

  it.each(failures)("when $name, a new decoder is made and first gets a key frame", async ({ fail }) => {
    const { stream } = await openStreaming(bridge);
    const first = TestDecoder.instances[0];
    await stream.send(key(1), delta(2));
    await act(async () => first.emit(64, 64));
    await fail(first, stream);

    expect(first.state).toBe("closed");
    expect(TestDecoder.instances).toHaveLength(2);
    const second = TestDecoder.instances[1];
    expect(second.state).toBe("configured");
    expect(status()).toBe("Recovering video...");
    expect(screen.getByTestId("recovering-notice")).toHaveTextContent("Recovering video...");
    expect(indicator().recoveries).toBe("1");

    await stream.send(delta(3), delta(4), key(5), delta(6));
    expect(fed(second)).toBe("K5 d6");
    await act(async () => second.emit(64, 64));
    expect(screen.queryByTestId("recovering-notice")).toBeNull();
    expect(status()).toBe("Receiving frames");
    expect(indicator().recoveries).toBe("1");
  });

  it("recovers again at every failure while messages keep coming", async () => {
    const { stream } = await openStreaming(bridge);
    for (let round = 0; round < 3; round++) {
      const decoder = TestDecoder.instances[round];
      await stream.send(key(10 + round));
      expect(fed(decoder)).toBe(`K${10 + round}`);
      await act(async () => decoder.fail("Decode error"));
    }
    expect(TestDecoder.instances).toHaveLength(4);
    expect(indicator().recoveries).toBe("3");
  });
});

describe("session screen: drop counts", () => {
  it("shows what the backend dropped only once something was", async () => {
    const { stream } = await openStreaming(bridge);
    await stream.answer(frameBatch([key(1)]));
    expect(screen.queryByTestId("dropped")).toBeNull();
    await stream.answer(frameBatch([delta(2)], { video: 3, audio: 2 }));
    expect(screen.getByTestId("dropped")).toHaveTextContent("5 dropped");
    expect([indicator().droppedVideo, indicator().droppedAudio]).toEqual(["3", "2"]);
    expect(screen.getByTestId("quality-indicator").title).toContain("3 video, 2 audio");
  });
});
