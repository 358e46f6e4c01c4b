// The statistics panel's figures over the last seconds: counted where the pictures are (the
// page, or the video worker) and brought together once a second.
import { act, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { VIDEO_TIME } from "../../session/messages";
import { TestDecoder } from "../../test/engine";
import type { FakeBridge } from "../../test/fakeBridge";
import { videoMessage } from "../../test/messages";
import { flush, openStreaming, setUpStreamingScreen } from "../../test/sessionScreen";
import { videoPaths } from "../../test/videoWorker";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = setUpStreamingScreen();
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// A video message of `bytes` payload bytes that the agent stamped at `sentMs` on its clock.
function stamped(n: number, key: boolean, sentMs: number, bytes = 10000): Uint8Array {
  const payload = new Uint8Array(bytes);
  payload[0] = n;
  const m = videoMessage(payload, key);
  new DataView(m.buffer, m.byteOffset).setBigUint64(VIDEO_TIME, BigInt(Math.round(sentMs * 1000)), true);
  return m;
}

// Display frames when the test says, so each picture is drawn at a known time.
function controlDisplayFrames(): () => void {
  const waiting: FrameRequestCallback[] = [];
  vi.stubGlobal("requestAnimationFrame", (callback: FrameRequestCallback) => waiting.push(callback));
  return () => {
    for (const callback of waiting.splice(0)) callback(performance.now());
  };
}
const panelValue = (label: string) => screen.getByTestId("stats-panel").querySelector(`[data-label="${label}"]`)?.textContent;

describe.each(videoPaths)("statistics panel, video $where", ({ install }) => {
  beforeEach(install);

  it("shows pictures received, decoded and drawn per second and their delays from the agent's time, once a second", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const displayFrame = controlDisplayFrames();
    const { stream } = await openStreaming(bridge);
    fireEvent.click(screen.getByTestId("quality-indicator"));
    expect(panelValue("Pictures per second (last 5 s)")).toBe("measuring...");

    // 30 pictures, each arriving 20 to 49 ms after the agent took it, decoded and drawn 5 ms later.
    for (let i = 0; i < 30; i++) {
      clock = i * 33;
      await stream.send(stamped(i, i === 0, performance.timeOrigin + clock - 20 - i));
      clock += 5;
      await act(async () => {
        TestDecoder.instances[0].emit(64, 64);
      });
      displayFrame();
    }
    // Two seconds after the screen opened; a worker's figures reach the page a tick later.
    clock = 2000;
    await act(async () => vi.advanceTimersByTime(1000));
    await flush();
    await act(async () => vi.advanceTimersByTime(1000));

    expect(
      Object.fromEntries(
        ["Pictures per second (last 5 s)", "Bit rate (last 5 s)", "Latency to arrival", "Latency to decoded", "Latency to shown"].map(
          (label) => [label, panelValue(label)],
        ),
      ),
    ).toEqual({
      "Pictures per second (last 5 s)": "15.0 received, 15.0 decoded, 15.0 shown",
      // 30 messages of 10014 bytes in 2 s.
      "Bit rate (last 5 s)": "1.2 Mbps",
      // Nearest rank of 30: the 15th and the 29th.
      "Latency to arrival": "p50 34 ms, p95 48 ms",
      "Latency to decoded": "p50 39 ms, p95 53 ms",
      "Latency to shown": "p50 39 ms, p95 53 ms",
    });
    const panel = screen.getByTestId("stats-panel");
    expect(Number(panel.dataset.to) - Number(panel.dataset.from)).toBe(2000);
  });
});
