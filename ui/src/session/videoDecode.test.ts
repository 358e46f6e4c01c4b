import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestChunk, TestDecoder } from "../test/engine";
import { VideoDecode } from "./videoDecode";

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
});
