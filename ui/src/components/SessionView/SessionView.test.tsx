import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { ALL_FORMATS, BufferSource, EncodedPacketSink, Input } from "mediabunny";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { splitAccessUnits } from "../../test/annexB";
import { SILENCE_CHECK_MS } from "../../session/silence";
import { useAuthStore } from "../../stores/authStore";
import { readClip } from "../../test/clip";
import { TestAudioContext, TestDecoder, installEngine, type DrawCall } from "../../test/engine";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { audioMessage, cursorMessage, frameBatch, videoMessage } from "../../test/messages";
import { StreamScript, flush, openSession, status } from "../../test/sessionScreen";
import { TestWorker, installVideoWorker, videoBitmap, videoPaths } from "../../test/videoWorker";

// Counts the renders of the screen's parts that show nothing that changes per picture or per
// statistics window. The video surface stands for the screen itself, which renders it each time.
const renders = vi.hoisted(() => ({}) as Record<string, number>);
const counted = vi.hoisted(
  () =>
    <P,>(name: string, render: (props: P) => unknown) =>
    (props: P) => {
      renders[name] = (renders[name] ?? 0) + 1;
      return render(props);
    },
);
vi.mock("./Toolbar", async (importOriginal) => {
  const original = await importOriginal<typeof import("./Toolbar")>();
  return { ...original, Toolbar: counted("toolbar", original.Toolbar) };
});
vi.mock("./VideoSurface", async (importOriginal) => {
  const original = await importOriginal<typeof import("./VideoSurface")>();
  return { ...original, VideoSurface: counted("video surface", original.VideoSurface) };
});
vi.mock("./Overlays", async (importOriginal) => {
  const original = await importOriginal<typeof import("./Overlays")>();
  return {
    ...original,
    RecordingBadge: counted("recording badge", original.RecordingBadge),
    RecoveringNotice: counted("recovering notice", original.RecoveringNotice),
  };
});
vi.mock("./Notices", async (importOriginal) => {
  const original = await importOriginal<typeof import("./Notices")>();
  return {
    ...original,
    BriefNoticeView: counted("notice", original.BriefNoticeView),
    ChordHint: counted("chord hint", original.ChordHint),
  };
});

let bridge: FakeBridge;
let canvases: Map<HTMLCanvasElement, DrawCall[]>;
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.answer("stop_stream", null).answer("get_remote_stats", null).answer("send_input", null);
  ({ canvases } = installEngine());
  useAuthStore.setState({ token: "tok-1", serverUrl: "http://127.0.0.1:8080" });
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const errorLines = (prefix: string) => errors.mock.calls.filter((c: unknown[]) => c[0] === prefix);

// A session whose stream has started, with the pump parked at its first get_frames.
async function openStreaming() {
  bridge.answer("start_stream", null);
  const stream = new StreamScript(bridge);
  const view = openSession();
  await stream.waitForPump();
  return { stream, view };
}

// Puts performance.now() under the test's control; returns its setter.
function controlClock(): (now: number) => void {
  let clock = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
  return (now) => {
    clock = now;
  };
}

const nextDisplayFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe("session screen: stream pump", () => {
  it("connects with the store's server and token and the query's session id", async () => {
    const start = bridge.hold("start_stream");
    const stream = new StreamScript(bridge);
    openSession();
    expect(status()).toBe("Starting stream...");
    expect(await start.made).toEqual({ serverUrl: "http://127.0.0.1:8080", token: "tok-1", sessionId: "s-42" });
    await act(async () => start.resolve(null));
    await stream.waitForPump();
    expect(status()).toBe("Stream connected");
    await stream.end();
    expect(status()).toBe("Connection lost");
    expect(screen.getByTestId("session-status")).toHaveTextContent("Connection lost");
  });

  it("keeps one get_frames outstanding and hands over every message of an answer in order", async () => {
    const { stream } = await openStreaming();
    const seen: string[] = [];
    const cursorCanvas = screen.getByTestId("cursor-canvas") as HTMLCanvasElement;
    for (let i = 0; i < 3; i++) {
      await flush();
      expect(bridge.callsOf("get_frames")).toHaveLength(i + 1);
      await stream.send(Uint8Array.of(0x07, i));
    }
    await stream.answer(
      frameBatch([videoMessage([1], true), cursorMessage({ x: 5, y: 6, shape: { width: 1, height: 1 } }), videoMessage([2], false)]),
    );
    for (const chunk of TestDecoder.instances[0].chunks) seen.push(`${chunk.type}:${chunk.data[0]}`);
    expect(seen).toEqual(["key:1", "delta:2"]);
    expect(canvases.get(cursorCanvas)!.some((c) => c[0] === "putImageData")).toBe(true);
    expect(bridge.callsOf("get_frames")).toHaveLength(5);
    expect(bridge.callsOf("get_frame")).toHaveLength(0);
  });

  it("shows a failed start and keeps polling the remote statistics", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    bridge.fail("start_stream", "WebSocket connection failed: connection refused");
    openSession();
    await flush();
    expect(status()).toBe("Stream error: WebSocket connection failed: connection refused");
    expect(bridge.callsOf("get_frames")).toHaveLength(0);
    // A stream that never ran is not reconnected.
    expect(screen.queryByTestId("reconnect-overlay")).toBeNull();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(bridge.callsOf("get_remote_stats")).toHaveLength(1);
  });

  it("logs a failed call, pauses 100 ms and goes on", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { stream } = await openStreaming();
    const afterBad = bridge.hold("get_frames");
    await act(async () => stream.pending.resolve({ ...frameBatch([]), frames: "not base64!" }));
    expect(errorLines("Poll error:")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(99));
    expect(bridge.callsOf("get_frames")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(afterBad.args).not.toBeNull();
    // A rejected get_frames is handled the same way.
    const afterFail = bridge.hold("get_frames");
    await act(async () => afterBad.reject("Not connected"));
    expect(errorLines("Poll error:").at(-1)).toEqual(["Poll error:", "Not connected"]);
    await act(async () => vi.advanceTimersByTime(100));
    expect(afterFail.args).not.toBeNull();
  });

  it("without a session id polls nothing; Disconnect still stops the stream and leaves", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const view = openSession("/session/m1");
    expect(status()).toBe("Decoder ready");
    await act(async () => vi.advanceTimersByTime(10_000));
    expect(bridge.commands()).toEqual([]);
    fireEvent.click(screen.getByText("Disconnect"));
    expect(screen.getByTestId("address")).toHaveTextContent(/^\/$/);
    // Disconnect and the closing of the screen both stop the stream.
    expect(bridge.callsOf("stop_stream")).toHaveLength(2);
    view.unmount();
  });

  it("shows decoded pictures per second as fps, and the bytes of every message as the bit rate", async () => {
    const setClock = controlClock();
    const { stream } = await openStreaming();
    const kib = (type: number) => {
      const m = new Uint8Array(1000);
      m[0] = type;
      return m;
    };
    // Audio-sized traffic and no picture: the dot is never green.
    setClock(500);
    for (let i = 0; i < 44; i++) await stream.send(kib(i % 2 ? 0x07 : 0x03));
    setClock(1500);
    await stream.send(kib(0x09));
    expect(screen.getByTestId("fps")).toHaveTextContent("0 fps");
    expect(screen.getByTestId("bitrate")).toHaveTextContent("0.2 Mbps");
    expect(screen.getByTestId("quality-dot").dataset.level).toBe("red");

    // 30 pictures among 130 messages in the next second.
    await stream.send(videoMessage([1], true));
    await act(async () => {
      for (let i = 0; i < 30; i++) TestDecoder.instances[0].emit(64, 64);
    });
    for (let i = 0; i < 128; i++) await stream.send(kib(0x07));
    setClock(2500);
    await stream.send(kib(0x07));
    expect(screen.getByTestId("fps")).toHaveTextContent("30 fps");
    expect(screen.getByTestId("quality-dot").dataset.level).toBe("green");
  });

  it("says so when the engine has no video decoder", () => {
    vi.stubGlobal("VideoDecoder", undefined);
    openSession("/session/m1");
    expect(status()).toBe("WebCodecs not supported");
  });
});

describe.each(videoPaths)("session screen: video $where", ({ install }) => {
  beforeEach(install);

  async function connected() {
    const { stream } = await openStreaming();
    return { stream, decoder: TestDecoder.instances[0] };
  }

  it("configures the decoder for Annex B with low latency", async () => {
    const { decoder } = await connected();
    expect(decoder.config).toEqual({ codec: "avc1.42001f", optimizeForLatency: true });
  });

  it("submits payloads with +33333 timestamps; short messages are skipped and do not count", async () => {
    const { stream, decoder } = await connected();
    await stream.send(
      videoMessage([], true).subarray(0, 13),
      videoMessage([], true), // 14 bytes: empty payload
      videoMessage([9, 8, 7], true),
      Uint8Array.of(0x07, 1, 2),
      videoMessage([6], false),
    );
    expect(decoder.chunks).toEqual([
      { type: "key", timestamp: 33333, data: Uint8Array.of(9, 8, 7) },
      { type: "delta", timestamp: 66666, data: Uint8Array.of(6) },
    ]);
    expect(status()).toBe("Receiving frames");
    expect(screen.queryByTestId("session-status")).toBeNull();
  });

  it("feeds the decoder nothing before the first key frame", async () => {
    const { stream, decoder } = await connected();
    await stream.send(videoMessage([1], false), videoMessage([2], false), videoMessage([3], true), videoMessage([4], false));
    expect(errorLines("Decode error:")).toHaveLength(0);
    expect(decoder.chunks.map((c) => [c.type, c.timestamp])).toEqual([
      ["key", 33333],
      ["delta", 66666],
    ]);
  });

  it("sizes both bitmaps to the picture, draws and releases it, then redraws the cursor", async () => {
    const { stream, decoder } = await connected();
    const video = screen.getByTestId("video-canvas") as HTMLCanvasElement;
    const overlay = screen.getByTestId("cursor-canvas") as HTMLCanvasElement;
    await stream.send(cursorMessage({ x: 100, y: 200, shape: { width: 2, height: 2, hotspotX: 1, hotspotY: 1 } }));
    canvases.get(overlay)!.length = 0;

    const picture = await act(async () => decoder.emit(640, 360));
    const bitmap = videoBitmap(video);
    expect([bitmap.width, bitmap.height, overlay.width, overlay.height]).toEqual([640, 360, 640, 360]);
    expect(canvases.get(video)).toEqual([["drawImage", picture, 0, 0]]);
    expect(picture.closed).toBe(true);
    // The new size cleared the overlay; the cursor is put back where it was.
    expect(canvases.get(overlay)!.filter((c) => c[0] === "putImageData").map((c) => c.slice(-2))).toEqual([[99, 199]]);

    // A new resolution resizes both before drawing; the same one does not touch them.
    await nextDisplayFrame();
    await act(async () => decoder.emit(1280, 720));
    expect([bitmap.width, overlay.height]).toEqual([1280, 720]);
  });

  it("draws at most one picture per display frame, the newest, and releases the others", async () => {
    const { stream, decoder } = await connected();
    const video = screen.getByTestId("video-canvas") as HTMLCanvasElement;
    await stream.send(...[1, 2, 3, 4, 5].map((n) => videoMessage([n], n === 1)));
    const drawn = () => canvases.get(video)!.filter((call) => call[0] === "drawImage").map((call) => call[1]);
    // A burst within one display frame: the first is drawn at once, only the last waits.
    const pictures = [1, 2, 3, 4, 5].map(() => decoder.emit(64, 64));
    expect(drawn()).toEqual([pictures[0]]);
    expect(pictures.slice(0, 4).every((picture) => picture.closed)).toBe(true);
    expect(pictures[4].closed).toBe(false);
    await nextDisplayFrame();
    expect(drawn()).toEqual([pictures[0], pictures[4]]);
    expect(pictures[4].closed).toBe(true);
  });

  it("shows the picture count every 30 pictures", async () => {
    const { decoder } = await connected();
    const frames = () => screen.getByTestId("frame-count").textContent;
    await act(async () => {
      for (let i = 0; i < 29; i++) decoder.emit(64, 64);
    });
    expect(frames()).toBe("0 frames");
    await act(async () => decoder.emit(64, 64));
    expect(frames()).toBe("30 frames");
    await act(async () => {
      for (let i = 0; i < 30; i++) decoder.emit(64, 64);
    });
    expect(frames()).toBe("60 frames");
  });
});

describe("session screen: video in a worker", () => {
  beforeEach(installVideoWorker);

  it("hands the canvas over once and each access unit in a buffer of its own, leaving the answer whole", async () => {
    const { stream } = await openStreaming();
    const clip = splitAccessUnits(readClip());
    // All in one answer: every message is a view into the same decoded buffer.
    await stream.answer(frameBatch(clip.map((u) => videoMessage(u.data, u.key))));
    await flush();

    expect(TestWorker.instances).toHaveLength(1);
    const worker = TestWorker.instances[0];
    expect(worker.options).toEqual({ type: "module" });
    expect(worker.received.filter((m) => m.type === "canvas")).toHaveLength(1);
    const units = worker.received.flatMap((m) => (m.type === "unit" ? [m] : []));
    expect(units.map((u) => u.data.byteLength)).toEqual(clip.map((u) => u.data.length));
    expect(TestDecoder.instances[0].chunks.map((c) => c.data)).toEqual(clip.map((u) => u.data));
  });

  it("opened twice on one canvas (StrictMode), keeps one worker and heeds only the open run", async () => {
    bridge.answer("start_stream", null);
    const stream = new StreamScript(bridge);
    const view = openSession(undefined, { strict: true });
    await stream.waitForPump();
    const worker = TestWorker.instances[0];
    expect(TestWorker.instances).toHaveLength(1);
    expect(worker.received.map((m) => m.type)).toEqual(["canvas", "open", "close", "open"]);
    expect(worker.terminated).toBe(false);

    await stream.send(videoMessage([1], true));
    const decoder = TestDecoder.instances.at(-1)!;
    expect(decoder.chunks).toHaveLength(1);
    await act(async () => {
      for (let i = 0; i < 30; i++) decoder.emit(64, 64);
    });
    expect(screen.getByTestId("frame-count").textContent).toBe("30 frames");
    view.unmount();
    expect(worker.terminated).toBe(true);
  });

  it("counts the worker's pictures and ends the worker when the screen goes", async () => {
    const { stream, view } = await openStreaming();
    await stream.send(videoMessage([1], true));
    await act(async () => {
      for (let i = 0; i < 30; i++) TestDecoder.instances[0].emit(64, 64);
    });
    expect(screen.getByTestId("frame-count").textContent).toBe("30 frames");
    view.unmount();
    expect(TestWorker.instances[0].terminated).toBe(true);
  });

  it("says pictures are coming once they do, when the worker's report of its opening comes after the first video", async () => {
    TestWorker.holdReplies = true;
    const { stream } = await openStreaming();
    await stream.send(videoMessage([1], true));
    expect(status()).toBe("Receiving frames");
    await act(async () => {
      TestDecoder.instances[0].emit(64, 64);
      TestWorker.instances[0].releaseReplies();
    });
    expect(status()).toBe("Receiving frames");
  });
});

describe("session screen: audio and cursor", () => {
  async function connected() {
    const { stream } = await openStreaming();
    return { stream, output: TestAudioContext.instances[0] };
  }

  it("plays at 48000 Hz; muting drops audio; a refused buffer drops that message alone", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const { stream, output } = await connected();
    expect(output.options).toEqual({ sampleRate: 48000 });
    await stream.send(audioMessage(48000, 2, 3840));
    expect(output.started).toEqual([{ at: 0, frames: 480, channels: 2 }]);

    fireEvent.click(screen.getByTitle("Mute"));
    await stream.send(audioMessage(48000, 2, 3840));
    expect(output.started).toHaveLength(1);
    fireEvent.click(screen.getByTitle("Unmute"));
    await stream.send(audioMessage(48000, 2, 3840));
    expect(output.started.map((s) => s.at)).toEqual([0, 0.01]);

    // No pause: the next call follows at once, without the clock moving.
    await stream.send(audioMessage(48000, 1, 3));
    expect(errorLines("Message dropped:")).toHaveLength(1);
    expect(errorLines("Poll error:")).toHaveLength(0);
    expect(screen.getByTestId("quality-indicator").dataset.rejected).toBe("1");
  });

  it("says so on screen when the engine cannot play sound, and the picture goes on", async () => {
    vi.stubGlobal(
      "AudioContext",
      class {
        constructor() {
          throw new Error("no audio device");
        }
      },
    );
    const { stream } = await openStreaming();
    await stream.send(audioMessage(48000, 2, 3840));
    expect(screen.getByTestId("session-notice")).toHaveTextContent("Sound can't be played on this computer.");
    expect(screen.getByTestId("session-notice")).toHaveTextContent("no audio device");
    // The sound control says so too, instead of offering to mute.
    expect(screen.queryByTestId("mute-button")).toBeNull();
    expect(screen.getByTestId("no-sound")).toHaveAccessibleName("No sound device");
    await stream.send(videoMessage([1], true));
    expect(TestDecoder.instances[0].chunks).toHaveLength(1);
  });

  it("keeps the old cursor shape when the engine refuses a new one", async () => {
    const { stream } = await connected();
    const overlay = screen.getByTestId("cursor-canvas") as HTMLCanvasElement;
    await stream.send(cursorMessage({ x: 10, y: 10, shape: { width: 1, height: 1 } }));
    // Says 12 bytes of pixels for a 2x2 shape.
    const bad = cursorMessage({ x: 20, y: 30, shape: { width: 2, height: 2, pixelLength: 12, pixelBytes: 16 } });
    await stream.send(bad);
    expect(errorLines("Cursor shape error:")).toHaveLength(1);
    expect(canvases.get(overlay)!.at(-1)!.slice(-2)).toEqual([20, 30]);
  });
});

describe("session screen: closing", () => {
  it("stops the stream, closes decoder and audio, and stops capturing input", async () => {
    const { stream, view } = await openStreaming();
    fireEvent.keyDown(window, { code: "KeyA", key: "a" });
    expect(bridge.callsOf("send_input")).toHaveLength(1);

    view.unmount();
    expect(bridge.callsOf("stop_stream")).toHaveLength(1);
    expect(TestDecoder.instances[0].state).toBe("closed");
    expect(TestAudioContext.instances[0].closed).toBe(true);
    // The key still held is let go on the remote machine while the stream is there.
    const commands = bridge.commands();
    expect(commands.lastIndexOf("send_input")).toBeLessThan(commands.indexOf("stop_stream"));
    expect(bridge.callsOf("send_input")).toHaveLength(2);
    fireEvent.keyDown(window, { code: "KeyA", key: "a" });
    expect(bridge.callsOf("send_input")).toHaveLength(2);

    // The outstanding get_frames completes and is handled; no further call follows.
    await act(async () => stream.pending.resolve(frameBatch([Uint8Array.of(0x07)])));
    await flush();
    expect(bridge.callsOf("get_frames")).toHaveLength(1);
  });

  it("stops a stream whose start is still pending and never polls it", async () => {
    const start = bridge.hold("start_stream");
    bridge.answer("get_frames", null);
    const view = openSession();
    await start.made;
    view.unmount();
    expect(bridge.commands()).toEqual(["start_stream", "stop_stream"]);
    await act(async () => start.resolve(null));
    await flush();
    expect(bridge.callsOf("get_frames")).toHaveLength(0);
  });
});

describe("session screen: a quiet stream", () => {
  it("says what it waits for, zeroes the figures within 2 s of the last message, and clears when messages come", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const setClock = controlClock();
    const { stream } = await openStreaming();
    const notice = () => screen.queryByTestId("waiting-notice");
    const filler = () => stream.send(Uint8Array.of(0x07, 0, 0, 0));
    // The watch looks at the clock as it stands at its next check.
    const checkAt = async (now: number) => {
      setClock(now);
      await act(async () => vi.advanceTimersByTime(SILENCE_CHECK_MS));
    };

    // Messages come, but not the first picture.
    setClock(500);
    await filler();
    await checkAt(1999);
    expect(notice()).toBeNull();
    setClock(2000);
    await filler();
    await checkAt(2000);
    expect(notice()).toHaveTextContent("Waiting for video...");
    expect(notice()!.dataset.waiting).toBe("video");
    await stream.send(videoMessage([1], true));
    await act(async () => {
      for (let i = 0; i < 30; i++) TestDecoder.instances[0].emit(64, 64);
    });
    await checkAt(2100);
    expect(notice()).toBeNull();
    setClock(3000);
    await filler();
    expect(screen.getByTestId("fps")).toHaveTextContent("30 fps");

    // The stream goes quiet after its message at 3000.
    await checkAt(4499);
    expect(screen.getByTestId("fps")).toHaveTextContent("30 fps");
    await checkAt(4500);
    expect(screen.getByTestId("fps")).toHaveTextContent("0 fps");
    expect(screen.getByTestId("bitrate")).toHaveTextContent("0.0 Mbps");
    expect(screen.getByTestId("quality-dot").dataset.level).toBe("red");
    expect(notice()).toBeNull();
    await checkAt(5000);
    expect(notice()).toHaveTextContent("Waiting for the remote machine...");
    expect(notice()!.dataset.quietMs).toBe("2000");
    expect(screen.queryByTestId("reconnect-overlay")).toBeNull();

    setClock(5100);
    await filler();
    await checkAt(5200);
    expect(notice()).toBeNull();
  });
});

describe("session screen: read-outs and toolbar", () => {
  it("opens the statistics from the indicator, follows the figures, and copies them as text", async () => {
    const writeText = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const setClock = controlClock();
    const { stream } = await openStreaming();
    fireEvent.click(screen.getByTestId("quality-indicator"));
    const value = (label: string) => screen.getByTestId("stats-panel").querySelector(`[data-label="${label}"]`)?.textContent;
    expect(value("Pictures decoded")).toBe("0 per second, 0 in all");

    await stream.send(videoMessage([1], true));
    await act(async () => {
      for (let i = 0; i < 30; i++) TestDecoder.instances[0].emit(64, 64);
    });
    setClock(1000);
    await stream.answer(frameBatch([videoMessage([2], false)], { video: 3, audio: 1 }));
    expect(value("Pictures decoded")).toBe("30 per second, 30 in all");
    expect(value("Dropped in the viewer's queue")).toBe("3 video, 1 audio");
    // The indicator's tooltip names the figures as the panel does.
    expect(screen.getByTestId("quality-indicator").title).toContain("Dropped in the viewer's queue: 3 video, 1 audio");

    fireEvent.click(screen.getByTestId("stats-copy"));
    await flush();
    expect(writeText.mock.calls[0][0]).toContain("Pictures decoded: 30 per second, 30 in all\nBit rate: ");
    expect(screen.getByTestId("session-notice-text")).toHaveTextContent("Statistics copied");
    fireEvent.click(screen.getByTestId("stats-close"));
    expect(screen.queryByTestId("stats-panel")).toBeNull();
  });

  it("polls the remote statistics every 2000 ms without waiting for the previous poll", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    bridge.hold("start_stream");
    const first = bridge.hold("get_remote_stats");
    openSession();
    await act(async () => vi.advanceTimersByTime(1999));
    expect(bridge.callsOf("get_remote_stats")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    bridge.answerOnce("get_remote_stats", { cpu_percent: 37.4, mem_used_mb: 8192, mem_total_mb: 16384, process_count: 212 });
    await act(async () => vi.advanceTimersByTime(2000));
    expect(bridge.callsOf("get_remote_stats")).toHaveLength(2);
    expect(screen.getByTestId("resource-row")).toHaveTextContent("CPU: 37% | RAM: 8.0/16.0 GB | 212 procs");

    // A late null, a failure and a null poll leave the last record showing.
    await act(async () => first.resolve(null));
    bridge.failOnce("get_remote_stats", "boom");
    await act(async () => vi.advanceTimersByTime(4000));
    expect(screen.getByTestId("resource-row")).toHaveTextContent("CPU: 37%");
  });

  it("updates the figures without re-rendering the toolbar, the video surface or the notices", async () => {
    const setClock = controlClock();
    const { stream } = await openStreaming();
    await stream.send(videoMessage([1], true));
    // The first picture gives the surfaces their size: that one change is shown.
    await act(async () => TestDecoder.instances[0].emit(64, 64));
    const before = { ...renders };
    await act(async () => {
      for (let i = 0; i < 60; i++) TestDecoder.instances[0].emit(64, 64);
    });
    setClock(1000);
    await stream.send(videoMessage([2], false));
    expect(screen.getByTestId("fps")).toHaveTextContent("61 fps");
    // The text moves in steps of 30; the exact count comes with the statistics window.
    expect(screen.getByTestId("frame-count")).toHaveTextContent("60 frames");
    expect(screen.getByTestId("frame-count").dataset.pictures).toBe("61");
    expect(renders).toEqual(before);
    expect(Object.keys(before)).toHaveLength(6);
  });

  it("shows no resource row before the first record, and a red dot at opening", () => {
    openSession("/session/m1");
    expect(screen.queryByTestId("resource-row")).toBeNull();
    expect(screen.getByTestId("quality-dot").dataset.level).toBe("red");
    expect(screen.getByTestId("quality-indicator")).toHaveTextContent("0 fps | 0.0 Mbps | 0 frames | Decoder ready");
  });

  it("hides the toolbar 3000 ms after the pointer last moved, not before the first move", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
    openSession("/session/m1");
    const shown = () => screen.getByTestId("toolbar").dataset.shown;
    act(() => vi.advanceTimersByTime(60_000));
    expect(shown()).toBe("true");
    const view = screen.getByTestId("session-view");
    fireEvent.mouseMove(view);
    for (let i = 0; i < 3; i++) {
      act(() => vi.advanceTimersByTime(2000));
      fireEvent.mouseMove(screen.getByTitle("Mute"));
    }
    act(() => vi.advanceTimersByTime(2999));
    expect(shown()).toBe("true");
    act(() => vi.advanceTimersByTime(1));
    expect(shown()).toBe("false");
    fireEvent.mouseMove(screen.getByTestId("video-canvas"));
    expect(shown()).toBe("true");
  });

  it("follows the page's real full-screen state, also when something else ends it", async () => {
    let element: Element | null = null;
    const request = vi.fn(async () => {
      element = document.documentElement;
    });
    const exit = vi.fn(async () => {
      element = null;
    });
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => element });
    document.documentElement.requestFullscreen = request;
    document.exitFullscreen = exit;
    const click = (title: string) => act(async () => fireEvent.click(screen.getByTitle(title)));
    try {
      openSession("/session/m1");
      await click("Fullscreen");
      expect(request).toHaveBeenCalledTimes(1);
      expect(screen.getByTitle("Exit fullscreen")).toBeInTheDocument();
      // Escape or the window manager ends it: the engine says so, and the button follows.
      element = null;
      act(() => {
        document.dispatchEvent(new Event("fullscreenchange"));
      });
      expect(screen.getByTitle("Fullscreen")).toBeInTheDocument();
      await click("Fullscreen");
      await click("Exit fullscreen");
      expect([request.mock.calls.length, exit.mock.calls.length]).toEqual([2, 1]);
      expect(screen.getByTitle("Fullscreen")).toBeInTheDocument();
      // A refused request leaves the button as the page is.
      request.mockImplementationOnce(async () => {
        throw new TypeError("not allowed");
      });
      await click("Fullscreen");
      expect(screen.getByTitle("Fullscreen")).toBeInTheDocument();
    } finally {
      delete (document as { fullscreenElement?: unknown }).fullscreenElement;
    }
  });
});

// The recording keeps the units the page already has, wherever they are decoded.
describe.each(videoPaths)("session screen: recording, video $where", ({ install }) => {
  beforeEach(install);
  let saved: { name: string; blob: Blob }[];
  let blobs: Map<string, Blob>;

  beforeEach(() => {
    saved = [];
    blobs = new Map();
    Object.defineProperty(URL, "createObjectURL", {
      configurable: true,
      value: (blob: Blob) => {
        const url = `blob:test/${blobs.size}`;
        blobs.set(url, blob);
        return url;
      },
    });
    Object.defineProperty(URL, "revokeObjectURL", { configurable: true, value: () => {} });
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      saved.push({ name: this.download, blob: blobs.get(this.getAttribute("href")!)! });
    });
  });
  afterEach(() => {
    delete (URL as { createObjectURL?: unknown }).createObjectURL;
    delete (URL as { revokeObjectURL?: unknown }).revokeObjectURL;
  });

  const units = () => splitAccessUnits(readClip()).map((u) => videoMessage(u.data, u.key));

  // jsdom's Blob has no arrayBuffer(); its FileReader does the same.
  const bytesOf = (blob: Blob) =>
    new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(blob);
    });

  async function packetsOf(blob: Blob) {
    const input = new Input({ source: new BufferSource(await bytesOf(blob)), formats: ALL_FORMATS });
    const track = (await input.getPrimaryVideoTrack())!;
    const types: string[] = [];
    for await (const p of new EncodedPacketSink(track).packets()) types.push(p.type);
    return types;
  }

  const connected = openStreaming;

  it("starts at the last key frame and saves an MP4 named after the moment it stopped", async () => {
    const { stream } = await connected();
    const clip = units();
    await stream.send(...clip.slice(0, 8));
    fireEvent.click(screen.getByTitle("Record session"));
    await waitFor(() => expect(screen.getByTestId("rec-badge")).toHaveTextContent("REC"));
    expect(screen.getByTestId("recording-time")).toHaveTextContent("0:00");
    await stream.send(...clip.slice(8));

    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(new Date("2024-03-05T14:07:09.123Z"));
    fireEvent.click(screen.getByTitle("Stop recording"));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(saved[0].name).toBe("tarnwick-2024-03-05T14-07-09.mp4");
    expect(saved[0].blob.type).toBe("video/mp4");
    // Frames 5 to 11: the key frame at 5, a key frame at 10.
    expect(await packetsOf(saved[0].blob)).toEqual(["key", "delta", "delta", "delta", "delta", "key", "delta"]);
    await waitFor(() => expect(screen.queryByTestId("rec-badge")).toBeNull());
    expect(screen.getByTitle("Record session")).toBeInTheDocument();
    expect(screen.queryByTestId("recording-time")).toBeNull();
  });

  it("leaves out the deltas after a loss, up to the next key frame", async () => {
    const { stream } = await connected();
    const clip = units();
    await stream.send(...clip.slice(0, 8));
    fireEvent.click(screen.getByTitle("Record session"));
    await waitFor(() => expect(screen.getByTestId("rec-badge")).toHaveTextContent("REC"));
    // Frame 9 comes after a message too short to read: it depends on what was lost.
    await stream.send(clip[8], clip[9].subarray(0, 13), clip[9], clip[10], clip[11]);
    fireEvent.click(screen.getByTitle("Stop recording"));
    await waitFor(() => expect(saved).toHaveLength(1));
    // Frames 5 to 8, then 10 and 11.
    expect(await packetsOf(saved[0].blob)).toEqual(["key", "delta", "delta", "delta", "key", "delta"]);
  });

  it("saves the recording when the screen is left while it runs", async () => {
    const { stream, view } = await connected();
    await stream.send(...units().slice(0, 3));
    fireEvent.click(screen.getByTitle("Record session"));
    await waitFor(() => screen.getByTestId("rec-badge"));
    await stream.send(...units().slice(3, 6));
    view.unmount();
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(await packetsOf(saved[0].blob)).toEqual(["key", "delta", "delta", "delta", "delta", "key"]);
  });

  it("logs a recorder that cannot start, and stays idle", async () => {
    const { stream } = await connected();
    // A key frame whose parameter set is cut short.
    await stream.send(videoMessage([0, 0, 0, 1, 0x67, 0x42], true));
    fireEvent.click(screen.getByTitle("Record session"));
    await waitFor(() => expect(errorLines("Recording error:")).toHaveLength(1));
    expect(screen.getByTestId("session-notice")).toHaveTextContent("The recording could not start");
    expect(screen.queryByTestId("rec-badge")).toBeNull();
    expect(screen.getByTitle("Record session")).toBeInTheDocument();
  });
});

