import { beforeEach, describe, expect, it } from "vitest";
import { audioMessage } from "../test/messages";
import { AudioPlayer, MAX_AHEAD_S, type AudioOutput } from "./audioPlayer";

// The output's clock is set by the test; buffers and their start times are recorded. Buffer
// creation refuses what the engine refuses.
class FakeOutput implements AudioOutput {
  currentTime = 0;
  readonly destination = {} as AudioNode;
  readonly started: { at: number; buffer: AudioBuffer; stopped: boolean }[] = [];
  closed = false;

  createBuffer(channels: number, frames: number, sampleRate: number): AudioBuffer {
    if (channels < 1 || frames < 1 || sampleRate < 3000 || sampleRate > 768000) {
      throw new DOMException("cannot create buffer", "NotSupportedError");
    }
    const data = Array.from({ length: channels }, () => new Float32Array(frames));
    return {
      numberOfChannels: channels,
      length: frames,
      sampleRate,
      duration: frames / sampleRate,
      getChannelData: (c: number) => data[c],
    } as unknown as AudioBuffer;
  }

  createBufferSource(): AudioBufferSourceNode {
    let index = -1;
    const node = {
      buffer: null as AudioBuffer | null,
      connect: () => undefined,
      start: (at: number) => (index = this.started.push({ at, buffer: node.buffer!, stopped: false }) - 1),
      stop: () => (this.started[index].stopped = true),
    };
    return node as unknown as AudioBufferSourceNode;
  }

  async close(): Promise<void> {
    this.closed = true;
  }
}

const tenMs = (value = 0) => audioMessage(48000, 2, new Array(960).fill(value));

describe("audio playback", () => {
  let out: FakeOutput;
  let player: AudioPlayer;
  beforeEach(() => {
    out = new FakeOutput();
    out.currentTime = 5;
    player = new AudioPlayer(out);
    out.currentTime = 5.001;
  });

  it("deinterleaves little-endian floats per channel, ignoring a trailing partial frame", () => {
    player.play(audioMessage(48000, 3, [0.5, -1, 0.25, 2, 3, -4], 5));
    const buf = out.started[0].buffer;
    expect(buf.length).toBe(2);
    expect(Array.from(buf.getChannelData(0))).toEqual([0.5, 2]);
    expect(Array.from(buf.getChannelData(1))).toEqual([-1, 3]);
    expect(Array.from(buf.getChannelData(2))).toEqual([0.25, -4]);
  });

  it("schedules buffers back to back; the first not before now", () => {
    player.play(tenMs());
    player.play(tenMs());
    expect(out.started.map((s) => s.at)).toEqual([5.001, 5.011]);
    expect(out.started[0].buffer.length).toBe(480);
    expect(player.scheduledUntil).toBeCloseTo(5.021, 9);
  });

  it("starts a late buffer at once and leaves the gap", () => {
    player.play(tenMs());
    out.currentTime = 5.061; // 50 ms after the first buffer ended
    player.play(tenMs());
    expect(out.started[1].at).toBe(5.061);
  });

  it("plays a buffer at its own rate", () => {
    player.play(audioMessage(44100, 1, new Array(441).fill(0)));
    expect(out.started[0].buffer.sampleRate).toBe(44100);
    expect(player.scheduledUntil).toBeCloseTo(5.011, 9);
  });

  it("muted drops messages and leaves the next start time alone", () => {
    player.play(tenMs());
    const until = player.scheduledUntil;
    player.muted = true;
    player.play(tenMs());
    player.play(audioMessage(48000, 0, [1])); // would fail if it were looked at
    expect(out.started).toHaveLength(1);
    expect(player.scheduledUntil).toBe(until);
    player.muted = false;
    player.play(tenMs());
    expect(out.started[1].at).toBe(until);
  });

  it("drops messages without samples and throws what the engine refuses", () => {
    player.play(audioMessage(48000, 2, []));
    expect(out.started).toHaveLength(0);
    const refused = [
      ["zero channels", audioMessage(48000, 0, [1, 2])],
      ["3 sample bytes, mono", audioMessage(48000, 1, [], 3)],
      ["rate out of range", audioMessage(1, 1, [1])],
    ] as const;
    for (const [name, msg] of refused) expect(() => player.play(msg), name).toThrow(DOMException);
    expect(out.started).toHaveLength(0);
    expect(player.scheduledUntil).toBe(5);
  });

  // Blocks played at one moment of the output's clock (5.001 s): how far ahead the last one ends,
  // where it starts, and how many scheduled before it were stopped.
  const bound = [
    {
      name: "one 16 MiB block at 3000 Hz mono keeps its first part only",
      blocks: [audioMessage(3000, 1, 16 * 1024 * 1024)],
      ahead: MAX_AHEAD_S,
      lastAt: 5.001,
      stopped: 0,
    },
    {
      name: "a burst past the bound drops what is queued and starts again at now",
      blocks: Array.from({ length: 151 }, () => tenMs()),
      ahead: 0.01,
      lastAt: 5.001,
      stopped: 150,
    },
    {
      name: "a queue up to the bound is kept",
      blocks: Array.from({ length: 150 }, () => tenMs()),
      ahead: 1.5,
      lastAt: 5.001 + 1.49,
      stopped: 0,
    },
    {
      name: "a long block behind a short one restarts the queue",
      blocks: [tenMs(), audioMessage(48000, 1, new Array(72000).fill(0))],
      ahead: MAX_AHEAD_S,
      lastAt: 5.001,
      stopped: 1,
    },
  ];
  it.each(bound)("never schedules more than the bound ahead: $name", ({ blocks, ahead, lastAt, stopped }) => {
    let most = 0;
    for (const block of blocks) {
      player.play(block);
      most = Math.max(most, player.scheduledUntil - out.currentTime);
    }
    expect(most).toBeLessThanOrEqual(MAX_AHEAD_S + 1e-9);
    expect(player.scheduledUntil - out.currentTime).toBeCloseTo(ahead, 6);
    expect(out.started.at(-1)!.at).toBeCloseTo(lastAt, 6);
    expect(out.started.filter((s) => s.stopped)).toHaveLength(stopped);
  });

  it("close closes the output", async () => {
    await player.close();
    expect(out.closed).toBe(true);
  });
});

