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

// Times are kept in whole ticks of the muxer's video time scale, so what the file stores is
// exactly what is computed here.
const TICKS_PER_S = 57600;
const DEFAULT_FRAME_TICKS = TICKS_PER_S / 30;
// MP4 sample times must rise; arrivals within the same millisecond, or on a clock that stepped
// back, are spread by this much (about 1 ms).
const MIN_STEP_TICKS = 58;

interface HeldPacket {
  data: Uint8Array;
  key: boolean;
  ticks: number;
  meta: EncodedVideoChunkMetadata | undefined;
}

export class Mp4Recorder {
  private readonly target = new BufferTarget();
  private readonly source = new EncodedVideoPacketSource("avc");
  private readonly output: Output;
  private chain: Promise<void>;
  private failure: unknown = null;
  private origin: number | null = null;
  // Each unit is written once the next one has come, so its duration is the real gap to the
  // next sample: a duration that differs from that gap gives the file's time table extra
  // entries, and decode times then fall behind presentation times.
  private held: HeldPacket | null = null;
  // The gap from the unit before the held one to the held one; 0 before there is one.
  private lastStep = 0;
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

    let ticks = Math.round(((unit.at - this.origin) / 1000) * TICKS_PER_S);
    if (this.held) {
      // The muxer starts each group of pictures no sooner after the previous unit than that
      // unit came after its own predecessor; a key frame that came sooner is moved to there,
      // or the file's decode times would run ahead of its presentation times.
      const floor = this.held.ticks + (unit.key ? Math.max(MIN_STEP_TICKS, this.lastStep) : MIN_STEP_TICKS);
      ticks = Math.max(ticks, floor);
      this.lastStep = ticks - this.held.ticks;
      this.write(this.held, this.lastStep);
    }
    this.held = { data: unit.data, key: unit.key, ticks, meta };
    this.packets++;
  }

  private write(p: HeldPacket, durationTicks: number): void {
    const packet = new EncodedPacket(p.data, p.key ? "key" : "delta", p.ticks / TICKS_PER_S, durationTicks / TICKS_PER_S);
    this.chain = this.chain.then(() => (this.failure ? undefined : this.source.add(packet, p.meta))).catch((err) => this.fail(err));
  }

  // Resolves once everything handed to the file so far is written (all but the last unit, held
  // for its length); rejects with the first failure.
  async settled(): Promise<void> {
    await this.chain;
    if (this.failure) throw this.failure;
  }

  // Completes the file and hands over its bytes.
  async finish(): Promise<Uint8Array> {
    // The last unit keeps the previous gap as its length.
    if (this.held) this.write(this.held, this.lastStep || DEFAULT_FRAME_TICKS);
    this.held = null;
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
