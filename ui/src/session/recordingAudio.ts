// The session's sound in a recording: each audio message the session receives (muted or not) is
// placed on the recording's clock, turned into the track's format (48 kHz stereo), encoded with
// the engine's WebCodecs audio encoder and handed to the muxer. Gaps become silence. The
// encoder's own output times are not used (this engine's are off); packets are timed by their
// length from the start of the track.
import { EncodedAudioPacketSource, EncodedPacket, type AudioCodec } from "mediabunny";
import { AudioPlacement, type BlockTiming, type Placed } from "./audioPlacement";
import { AUDIO_HEADER, readAudioHeader } from "./messages";

export const TRACK_RATE = 48000;
export const TRACK_CHANNELS = 2;
const BITRATE = 128_000;
// Silence is handed to the encoder a second at a time.
const SILENCE_FRAMES = TRACK_RATE;
const AAC_FRAMES = 1024;

const CODEC_STRINGS: [AudioCodec, string][] = [
  ["opus", "opus"],
  ["aac", "mp4a.40.2"],
];

function encoderConfig(codec: AudioCodec): AudioEncoderConfig {
  const name = CODEC_STRINGS.find(([c]) => c === codec)![1];
  return { codec: name, sampleRate: TRACK_RATE, numberOfChannels: TRACK_CHANNELS, bitrate: BITRATE };
}

// The codec the engine can encode the track with (Opus, else AAC), or null for none; asked once.
let codecChoice: Promise<AudioCodec | null> | null = null;
export function recordingAudioCodec(): Promise<AudioCodec | null> {
  codecChoice ??= (async () => {
    if (typeof AudioEncoder === "undefined") return null;
    for (const [codec] of CODEC_STRINGS) {
      const answer = await AudioEncoder.isConfigSupported(encoderConfig(codec)).catch(() => null);
      if (answer?.supported) return codec;
    }
    return null;
  })();
  return codecChoice;
}

// Samples (at 48 kHz) in one Opus packet, from its table-of-contents byte.
export function opusPacketFrames(packet: Uint8Array): number {
  const toc = packet[0];
  const config = toc >> 3;
  const frame = config < 12 ? [480, 960, 1920, 2880][config & 3] : config < 16 ? [480, 960][config & 1] : [120, 240, 480, 960][config & 3];
  const code = toc & 3;
  const count = code === 0 ? 1 : code === 3 ? (packet[1] ?? 0) & 0x3f : 2;
  return frame * count;
}

interface Block extends BlockTiming {
  message: Uint8Array;
  channels: number;
}

export class RecordingAudio {
  readonly source: EncodedAudioPacketSource;
  private readonly encoder: AudioEncoder;
  private readonly placement = new AudioPlacement<Block>(TRACK_RATE);
  // Frames handed to the encoder so far, and frames of the packets it gave back.
  private frames = 0;
  private packetFrames = 0;
  private described = false;

  // write: queues work on the file behind what it is already doing; fail: the encoder failed.
  constructor(
    private readonly codec: AudioCodec,
    private readonly write: (work: () => Promise<void>) => void,
    fail: (err: unknown) => void,
  ) {
    this.source = new EncodedAudioPacketSource(codec);
    this.encoder = new AudioEncoder({ output: (chunk, meta) => this.onPacket(chunk, meta), error: fail });
    this.encoder.configure(encoderConfig(codec));
  }

  // One audio message, sent at sentMs on the recording's clock; gap: sound was lost before it.
  add(message: Uint8Array, sentMs: number, gap: boolean): void {
    if (this.encoder.state !== "configured") return;
    const header = readAudioHeader(message);
    if (!header || header.frames === 0 || header.sampleRate <= 0) return;
    const block = { message, channels: header.channels, frames: header.frames, sampleRate: header.sampleRate, sentMs, gap };
    for (const placed of this.placement.push(block)) this.encode(placed);
  }

  // The track made as long as the pictures (silence where sound stopped coming), and every
  // packet handed over.
  async finish(endMs: number): Promise<void> {
    if (this.encoder.state !== "configured") return;
    for (const placed of this.placement.flush()) this.encode(placed);
    const end = Math.round((endMs / 1000) * TRACK_RATE);
    if (end > this.frames) this.silence(end - this.frames);
    await this.encoder.flush();
    this.encoder.close();
  }

  close(): void {
    if (this.encoder.state !== "closed") this.encoder.close();
  }

  private encode(placed: Placed<Block>): void {
    if (placed.silence > 0) this.silence(placed.silence);
    if (placed.frames > 0) this.sample(toTrack(placed), placed.frames);
  }

  private silence(frames: number): void {
    for (let left = frames; left > 0; left -= SILENCE_FRAMES) {
      const n = Math.min(left, SILENCE_FRAMES);
      this.sample(new Float32Array(n * TRACK_CHANNELS), n);
    }
  }

  private sample(data: Float32Array, frames: number): void {
    const audio = new AudioData({
      format: "f32",
      sampleRate: TRACK_RATE,
      numberOfFrames: frames,
      numberOfChannels: TRACK_CHANNELS,
      timestamp: Math.round((this.frames / TRACK_RATE) * 1e6),
      data,
    });
    this.frames += frames;
    try {
      this.encoder.encode(audio);
    } finally {
      audio.close();
    }
  }

  private onPacket(chunk: EncodedAudioChunk, meta: EncodedAudioChunkMetadata | undefined): void {
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    const frames = this.codec === "opus" ? opusPacketFrames(data) : AAC_FRAMES;
    const packet = new EncodedPacket(data, "key", this.packetFrames / TRACK_RATE, frames / TRACK_RATE);
    this.packetFrames += frames;
    const first = !this.described && meta?.decoderConfig ? meta : undefined;
    if (first) this.described = true;
    this.write(() => this.source.add(packet, first));
  }
}

// The block's samples at the track's rate and channel count (interleaved), its first `skip`
// track frames left out. Another rate is met by linear interpolation: rare, and only for the
// recording (playback uses the block as it is).
function toTrack({ block, skip, frames }: Placed<Block>): Float32Array {
  const { message, channels } = block;
  const dv = new DataView(message.buffer, message.byteOffset + AUDIO_HEADER, message.byteLength - AUDIO_HEADER);
  const out = new Float32Array(frames * TRACK_CHANNELS);
  const step = block.sampleRate / TRACK_RATE;
  const last = block.frames - 1;
  for (let i = 0; i < frames; i++) {
    const pos = (i + skip) * step;
    const a = Math.min(Math.floor(pos), last);
    const b = Math.min(a + 1, last);
    const f = pos - a;
    for (let c = 0; c < TRACK_CHANNELS; c++) {
      const ch = Math.min(c, channels - 1);
      const x = dv.getFloat32(4 * (a * channels + ch), true);
      const y = dv.getFloat32(4 * (b * channels + ch), true);
      out[i * TRACK_CHANNELS + c] = x + (y - x) * f;
    }
  }
  return out;
}
