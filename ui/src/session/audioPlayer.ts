// Plays audio messages back to back on the output's clock. Each buffer starts where the previous
// one ends, or at once when that moment has passed; a late buffer's gap is not made up. Sound is
// never queued more than MAX_AHEAD_S ahead: a sender that outruns the output (a burst, or one
// huge block) would otherwise push everything after it minutes away.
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
export const MAX_AHEAD_S = 1.5;
// Sums of block lengths carry rounding; a queue this close to the bound is at it.
const ROUNDING_S = 1e-6;

interface Scheduled {
  source: AudioBufferSourceNode;
  end: number;
}

export class AudioPlayer {
  private nextStart: number;
  // Sources that may still be playing or waiting to, oldest first.
  private scheduled: Scheduled[] = [];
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
    const { sampleRate, channels } = header;
    const now = this.output.currentTime;
    while (this.scheduled.length > 0 && this.scheduled[0].end <= now) this.scheduled.shift();
    let start = Math.max(now, this.nextStart);
    // What lies beyond the bound is dropped: the queue starts again at now, and a block longer
    // than the bound keeps only its first part.
    const beyond = start + header.frames / sampleRate > now + MAX_AHEAD_S + ROUNDING_S;
    const frames = beyond ? Math.min(header.frames, Math.floor(MAX_AHEAD_S * sampleRate)) : header.frames;
    const buffer = this.output.createBuffer(channels, frames, sampleRate);
    if (beyond) {
      this.restart(now);
      start = now;
    }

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
    source.start(start);
    this.nextStart = start + frames / sampleRate;
    this.scheduled.push({ source, end: this.nextStart });
  }

  private restart(now: number): void {
    for (const { source } of this.scheduled) source.stop();
    this.scheduled = [];
    this.nextStart = now;
  }

  get scheduledUntil(): number {
    return this.nextStart;
  }

  close(): Promise<void> {
    return this.output.close();
  }
}
