// Plays audio messages back to back on the output's clock. Each buffer starts where the previous
// one ends, or at once when that moment has passed; a late buffer's gap is not made up.
import { AUDIO_HEADER, readAudioHeader } from "./messages";

// The slice of the engine's AudioContext this player uses.
export interface AudioOutput {
  readonly currentTime: number;
  readonly destination: AudioNode;
  createBuffer(channels: number, frames: number, sampleRate: number): AudioBuffer;
  createBufferSource(): AudioBufferSourceNode;
  close(): Promise<void>;
}

export const OUTPUT_SAMPLE_RATE = 48000;

export class AudioPlayer {
  private nextStart: number;
  muted = false;

  constructor(private readonly output: AudioOutput) {
    this.nextStart = output.currentTime;
  }

  // The engine refuses a buffer of 0 channels, 0 frames or an unusable rate; that failure is
  // thrown to the caller.
  play(message: Uint8Array): void {
    if (this.muted) return;
    const header = readAudioHeader(message);
    if (!header) return;
    const { sampleRate, channels, frames } = header;
    const buffer = this.output.createBuffer(channels, frames, sampleRate);

    // Samples may sit at any alignment in the message, so read them through a DataView.
    const dv = new DataView(message.buffer, message.byteOffset + AUDIO_HEADER, message.byteLength - AUDIO_HEADER);
    const stride = 4 * channels;
    for (let c = 0; c < channels; c++) {
      const out = buffer.getChannelData(c);
      for (let i = 0, at = 4 * c; i < frames; i++, at += stride) out[i] = dv.getFloat32(at, true);
    }

    const source = this.output.createBufferSource();
    source.buffer = buffer;
    source.connect(this.output.destination);
    const start = Math.max(this.output.currentTime, this.nextStart);
    source.start(start);
    this.nextStart = start + frames / sampleRate;
  }

  get scheduledUntil(): number {
    return this.nextStart;
  }

  close(): Promise<void> {
    return this.output.close();
  }
}
