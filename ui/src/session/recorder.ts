// Recording of the remote picture and sound. The engine's own media recorder writes empty
// files, so we mux the H.264 access units the session already receives straight into an MP4 in
// memory, without decoding or encoding them; only the sound is encoded. The file is written in
// one piece when the recording stops, so no periodic flushing is needed.
import {
  BufferTarget,
  EncodedPacket,
  EncodedVideoPacketSource,
  Mp4OutputFormat,
  Output,
  type AudioCodec,
} from "mediabunny";
import { NAL_SPS, findSps, nalUnits } from "./h264";
import { RecordingAudio } from "./recordingAudio";

export const RECORDING_TYPE = "video/mp4";

export interface AccessUnit {
  // One Annex B access unit; held, not copied.
  data: Uint8Array;
  key: boolean;
  // Arrival on the monotonic clock, in milliseconds.
  at: number;
  // The sender's own time for it, in milliseconds; where absent or not rising, arrival decides.
  sent?: number;
}

// The first sequence parameter set of an access unit, as bytes, if it has one.
export function spsNal(au: Uint8Array): Uint8Array | null {
  for (const nal of nalUnits(au)) if (nal.type === NAL_SPS) return nal.data;
  return null;
}

export function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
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
// A sender's step this much longer than the arrival step is its clock jumping, not a picture
// that took long to come.
const MAX_SENDER_LEAD_MS = 1000;

// A picture's time in the recording: the sender's step from the previous picture where its
// clock rises plausibly, else the arrival step; in milliseconds from the first picture.
export class PictureClock {
  private last: { at: number; sent: number; time: number } | null = null;

  next(at: number, sent = 0): number {
    const last = this.last;
    let time = 0;
    if (last) {
      const arrivalStep = Math.max(0, at - last.at);
      const sentStep = sent - last.sent;
      time = last.time + (sentStep > 0 && sentStep <= arrivalStep + MAX_SENDER_LEAD_MS ? sentStep : arrivalStep);
    }
    this.last = { at, sent, time };
    return time;
  }
}

interface HeldPacket {
  data: Uint8Array;
  key: boolean;
  ticks: number;
  meta: EncodedVideoChunkMetadata | undefined;
}

// What the session needs of a recording, wherever it is muxed (here or in a worker).
export interface Recording {
  add(unit: AccessUnit): void;
  addAudio(message: Uint8Array, at: number, gap: boolean): void;
  changesParameters(unit: AccessUnit): boolean;
  settled(): Promise<void>;
  finish(): Promise<Uint8Array>;
  cancel(): Promise<void>;
}

export class Mp4Recorder implements Recording {
  private readonly target = new BufferTarget();
  private readonly source = new EncodedVideoPacketSource("avc");
  private readonly output: Output;
  private chain: Promise<void>;
  private readonly audio: RecordingAudio | null = null;
  private audioChain: Promise<void>;
  // Arrival minus the recording's time, least over the pictures so far: the two clocks' offset
  // with the least delay on the way. A picture's own delay (the sender's encoding, a queue, a
  // stall) would shift the sound placed through it; the least is the picture that waited least.
  private arrivalLag: number | null = null;
  private failure: unknown = null;
  private readonly clock = new PictureClock();
  // The recording's parameter set; null until the first unit is written.
  private sps: Uint8Array | null = null;
  // Each unit is written once the next one has come, so its duration is the real gap to the
  // next sample: a duration that differs from that gap gives the file's time table extra
  // entries, and decode times then fall behind presentation times.
  private held: HeldPacket | null = null;
  // The gap from the unit before the held one to the held one; 0 before there is one.
  private lastStep = 0;
  private packets = 0;

  // audioCodec: the session has sound, to be encoded with this codec beside the pictures.
  constructor(audioCodec: AudioCodec | null = null) {
    this.output = new Output({ format: new Mp4OutputFormat({ fastStart: "in-memory" }), target: this.target });
    this.output.addVideoTrack(this.source);
    if (audioCodec) {
      this.audio = new RecordingAudio(
        audioCodec,
        (work) => {
          this.audioChain = this.audioChain.then(() => (this.failure ? undefined : work())).catch((err) => this.fail(err));
        },
        (err) => this.fail(err),
      );
      this.output.addAudioTrack(this.audio.source);
    }
    this.chain = this.output.start().catch((err) => this.fail(err));
    this.audioChain = this.chain;
  }

  // One audio message as it arrived; gap: sound was lost before it. Sound before the first
  // picture is not kept.
  addAudio(message: Uint8Array, at: number, gap: boolean): void {
    if (this.failure || !this.audio || this.arrivalLag === null) return;
    this.audio.add(message, at - this.arrivalLag, gap);
  }

  private fail(err: unknown): void {
    this.failure ??= err;
  }

  // A key frame whose parameter set differs from the one that describes this file (a new
  // picture size or profile): it belongs in a file of its own.
  changesParameters(unit: AccessUnit): boolean {
    if (!unit.key || this.sps === null) return false;
    const sps = spsNal(unit.data);
    return sps !== null && !sameBytes(sps, this.sps);
  }

  // Timestamps are the sender's (see PictureClock), relative to the first unit written. Nothing
  // is written before a key frame that carries its parameter sets, since the file is described
  // by them.
  add(unit: AccessUnit): void {
    if (this.failure) return;
    let meta: EncodedVideoChunkMetadata | undefined;
    if (this.sps === null) {
      if (!unit.key) return;
      let sps;
      try {
        sps = findSps(unit.data);
      } catch (err) {
        this.fail(err);
        return;
      }
      if (!sps) return;
      this.sps = spsNal(unit.data)!.slice();
      meta = { decoderConfig: { codec: sps.codec, codedWidth: sps.width, codedHeight: sps.height } };
    }

    const time = this.clock.next(unit.at, unit.sent);
    this.arrivalLag = Math.min(this.arrivalLag ?? Infinity, unit.at - time);
    let ticks = Math.round((time / 1000) * TICKS_PER_S);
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
    await this.audioChain;
    if (this.failure) throw this.failure;
  }

  // Completes the file and hands over its bytes.
  async finish(): Promise<Uint8Array> {
    // The last unit keeps the previous gap as its length.
    if (this.held) {
      const length = this.lastStep || DEFAULT_FRAME_TICKS;
      this.write(this.held, length);
      if (this.audio) await this.audio.finish(((this.held.ticks + length) / TICKS_PER_S) * 1000).catch((err) => this.fail(err));
    }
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
    this.audio?.close();
    await this.chain;
    await this.audioChain;
    if (this.output.state !== "canceled" && this.output.state !== "finalized") await this.output.cancel();
  }
}
