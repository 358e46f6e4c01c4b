// Recording of the remote picture. The engine's own media recorder writes empty files, so we
// mux the H.264 access units the session already receives straight into an MP4 in memory,
// without decoding or encoding anything. The file is written in one piece when the recording
// stops, so no periodic flushing is needed.
import { BufferTarget, EncodedPacket, EncodedVideoPacketSource, Mp4OutputFormat, Output } from "mediabunny";
import { findSps } from "./h264";

export const RECORDING_TYPE = "video/mp4";

export interface AccessUnit {
  // One Annex B access unit; held, not copied.
  data: Uint8Array;
  key: boolean;
  // Arrival on the monotonic clock, in milliseconds.
  at: number;
}

// The access units since the last key frame, so that a recording can begin at once with a
// picture that decodes on its own. Past maxBytes (a stream with rare key frames) it gives up
// until the next key frame rather than grow without bound.
export class GopBuffer {
  private units: AccessUnit[] = [];
  private bytes = 0;

  constructor(private readonly maxBytes = 64 * 1024 * 1024) {}

  push(unit: AccessUnit): void {
    if (unit.key) this.clear();
    else if (this.units.length === 0) return;
    if (this.bytes + unit.data.byteLength > this.maxBytes) {
      this.clear();
      return;
    }
    this.units.push(unit);
    this.bytes += unit.data.byteLength;
  }

  get size(): number {
    return this.units.length;
  }

  snapshot(): AccessUnit[] {
    return this.units.slice();
  }

  clear(): void {
    this.units.length = 0;
    this.bytes = 0;
  }
}

const DEFAULT_FRAME_S = 1 / 30;
// MP4 sample times must rise; arrivals within the same millisecond are spread by this much.
const MIN_STEP_S = 0.001;

export class Mp4Recorder {
  private readonly target = new BufferTarget();
  private readonly source = new EncodedVideoPacketSource("avc");
  private readonly output: Output;
  private chain: Promise<void>;
  private failure: unknown = null;
  private origin: number | null = null;
  private lastTimestamp = 0;
  private lastDuration = DEFAULT_FRAME_S;
  private packets = 0;

  constructor() {
    this.output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: this.target });
    this.output.addVideoTrack(this.source);
    this.chain = this.output.start().catch((err) => this.fail(err));
  }

  private fail(err: unknown): void {
    this.failure ??= err;
  }

  // Timestamps are real: arrival times, relative to the first unit written. Nothing is written
  // before a key frame that carries its parameter sets, since the file is described by them.
  add(unit: AccessUnit): void {
    if (this.failure) return;
    let meta: EncodedVideoChunkMetadata | undefined;
    if (this.origin === null) {
      if (!unit.key) return;
      let sps;
      try {
        sps = findSps(unit.data);
      } catch (err) {
        this.fail(err);
        return;
      }
      if (!sps) return;
      this.origin = unit.at;
      meta = { decoderConfig: { codec: sps.codec, codedWidth: sps.width, codedHeight: sps.height } };
    }

    let timestamp = (unit.at - this.origin) / 1000;
    if (this.packets > 0) {
      timestamp = Math.max(timestamp, this.lastTimestamp + MIN_STEP_S);
      this.lastDuration = timestamp - this.lastTimestamp;
    }
    this.lastTimestamp = timestamp;
    this.packets++;
    // The muxer takes each sample's length from the next one's timestamp; only the last sample
    // keeps this estimate.
    const packet = new EncodedPacket(unit.data, unit.key ? "key" : "delta", timestamp, this.lastDuration);
    this.chain = this.chain.then(() => (this.failure ? undefined : this.source.add(packet, meta))).catch((err) => this.fail(err));
  }

  // Resolves once everything added so far is written; rejects with the first failure.
  async settled(): Promise<void> {
    await this.chain;
    if (this.failure) throw this.failure;
  }

  // Completes the file and hands over its bytes.
  async finish(): Promise<Uint8Array> {
    await this.settled();
    if (this.packets === 0) {
      await this.output.cancel();
      throw new Error("no key frame with parameter sets arrived while recording");
    }
    await this.output.finalize();
    return new Uint8Array(this.target.buffer!);
  }

  // Drops the recording without writing a file.
  async cancel(): Promise<void> {
    await this.chain;
    if (this.output.state !== "canceled" && this.output.state !== "finalized") await this.output.cancel();
  }
}
