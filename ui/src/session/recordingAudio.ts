// The session's sound in a recording: each audio message the session receives (muted or not) is
// placed on the recording's clock, turned into the track's format (48 kHz stereo) and encoded
// with the engine's WebCodecs audio encoder through the muxing library. Gaps become silence.
import { AudioSample, AudioSampleSource, getFirstEncodableAudioCodec, type AudioCodec } from "mediabunny";
import { AudioPlacement, type BlockTiming, type Placed } from "./audioPlacement";
import { AUDIO_HEADER, readAudioHeader } from "./messages";

export const TRACK_RATE = 48000;
export const TRACK_CHANNELS = 2;
const BITRATE = 128_000;
// Silence is handed to the encoder a second at a time.
const SILENCE_FRAMES = TRACK_RATE;

// The codec the engine can encode the track with (Opus, else AAC), or null for none; asked once.
let codecChoice: Promise<AudioCodec | null> | null = null;
export function recordingAudioCodec(): Promise<AudioCodec | null> {
  codecChoice ??= getFirstEncodableAudioCodec(["opus", "aac"], {
    numberOfChannels: TRACK_CHANNELS,
    sampleRate: TRACK_RATE,
    bitrate: BITRATE,
  }).catch(() => null);
  return codecChoice;
}

interface Block extends BlockTiming {
  message: Uint8Array;
  channels: number;
}

export class RecordingAudio {
  readonly source: AudioSampleSource;
  private readonly placement = new AudioPlacement<Block>(TRACK_RATE);
  // Frames handed to the encoder so far.
  private frames = 0;

  // write: queues the encoder's work behind what the file is already doing.
  constructor(
    codec: AudioCodec,
    private readonly write: (work: () => Promise<void>) => void,
  ) {
    this.source = new AudioSampleSource({ codec, bitrate: BITRATE });
  }

  // One audio message, sent at sentMs on the recording's clock; gap: sound was lost before it.
  add(message: Uint8Array, sentMs: number, gap: boolean): void {
    const header = readAudioHeader(message);
    if (!header || header.frames === 0 || header.sampleRate <= 0) return;
    const block = { message, channels: header.channels, frames: header.frames, sampleRate: header.sampleRate, sentMs, gap };
    for (const placed of this.placement.push(block)) this.encode(placed);
  }

  // The track made as long as the pictures (silence where sound stopped coming).
  finish(endMs: number): void {
    for (const placed of this.placement.flush()) this.encode(placed);
    const end = Math.round((endMs / 1000) * TRACK_RATE);
    if (end > this.frames) this.silence(end - this.frames);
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
    const sample = new AudioSample({
      data,
      format: "f32",
      numberOfChannels: TRACK_CHANNELS,
      sampleRate: TRACK_RATE,
      timestamp: this.frames / TRACK_RATE,
    });
    this.frames += frames;
    this.write(async () => {
      try {
        await this.source.add(sample);
      } finally {
        sample.close();
      }
    });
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
