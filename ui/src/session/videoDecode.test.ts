import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestChunk, TestDecoder } from "../test/engine";
import { VideoDecode } from "./videoDecode";
import { splitAccessUnits } from "../test/annexB";
import { readClip, readX264Clip } from "../test/clip";
import { concat } from "../test/h264Writer";

describe("video decoder lifetime", () => {
  beforeEach(() => {
    TestDecoder.instances = [];
    vi.stubGlobal("VideoDecoder", TestDecoder);
    vi.stubGlobal("EncodedVideoChunk", TestChunk);
  });
  afterEach(() => vi.unstubAllGlobals());

  it("a key frame after close makes no decoder; opening again does", () => {
    const video = new VideoDecode({ picture: () => {}, status: () => {}, recovered: () => {} });
    video.open();
    video.decode(Uint8Array.of(1), true, 1);
    video.close();
    video.decode(Uint8Array.of(2), true, 2);
    expect(TestDecoder.instances).toHaveLength(1);
    expect(TestDecoder.instances[0].state).toBe("closed");
    video.open();
    video.decode(Uint8Array.of(3), true, 3);
    expect(TestDecoder.instances).toHaveLength(2);
    expect(TestDecoder.instances[1].chunks.map((c) => c.data[0])).toEqual([3]);
  });

  it("a key frame of another size or profile gets a new decoder, which takes it; one of the same does not", () => {
    // Our encoder's 160x120 Constrained Baseline (key frames at 0, 5 and 10), then libx264's 64x48 Main.
    const units = splitAccessUnits(concat(readClip(), readX264Clip()));
    const video = new VideoDecode({ picture: () => {}, status: () => {}, recovered: () => {} });
    video.open();
    units.forEach((u, i) => video.decode(u.data, u.key, i + 1));
    expect(TestDecoder.instances).toHaveLength(2);
    expect(TestDecoder.instances[0].state).toBe("closed");
    expect(TestDecoder.instances[0].chunks).toHaveLength(12);
    expect(TestDecoder.instances[1].chunks[0]).toMatchObject({ type: "key", timestamp: 13 * 33333 });
    expect(TestDecoder.instances[1].chunks).toHaveLength(units.length - 12);
  });
});
