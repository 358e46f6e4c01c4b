// Pulls stream messages from the backend, every queued one in one get_frames call, and hands
// each over as a view into the one decoded answer. A message whose handling fails is dropped on
// its own and the pump goes on at once; only a failed call costs a pause before the next, and
// several failed calls in a row end the pump as a lost stream does.
import { apiGetFrames, apiStopStream, type FrameBatch } from "../lib/host-api";
import { decodeBase64 } from "./base64";
import { splitFrameBatch } from "./frameBatch";

export const RETRY_PAUSE_MS = 100;
export const FAILED_CALLS_ENDING = 5;

export interface StreamTarget {
  serverUrl: string;
  token: string | null;
  sessionId: string | null;
  // The machine a new session is asked for when the relay no longer takes the old one.
  machineId?: string | null;
}

export interface PumpSink {
  // One stream message; a throw drops this message alone.
  deliver(message: Uint8Array): void;
  // A message whose handling threw.
  rejected(message: Uint8Array, err: unknown): void;
  // Messages may have been lost on the way to the page (a failed call, a cut answer).
  lost(): void;
  // The backend's totals of dropped messages for this stream, after every answer.
  drops(video: number, audio: number): void;
}

// "stopped": the user ended it; "ended": the backend says the stream is over; "failed": the
// calls kept failing.
export type PumpEnd = "stopped" | "ended" | "failed";

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class StreamPump {
  // The pump goes on while this is set; it is tested before each get_frames only.
  running = false;
  // What the last failed call threw; the reason of a "failed" end.
  lastFailure: unknown = null;
  // Messages handed over since the last pump() began.
  received = 0;

  constructor(private readonly sink: PumpSink) {}

  async pump(): Promise<PumpEnd> {
    this.running = true;
    this.received = 0;
    let failures = 0;
    while (this.running) {
      try {
        const batch = await apiGetFrames();
        // Stopped while the call was out: what it brought would reach a closed decoder.
        if (!this.running) return "stopped";
        if (!batch) return this.end("ended");
        this.take(batch);
        failures = 0;
      } catch (err) {
        console.error("Poll error:", err);
        this.lastFailure = err;
        this.sink.lost();
        failures += 1;
        if (failures >= FAILED_CALLS_ENDING && this.running) return this.end("failed");
        await pause(RETRY_PAUSE_MS);
      }
    }
    return "stopped";
  }

  // A start_stream still pending is ended by this stop_stream too: the backend closes a
  // connection that a stop overtook. Resolves once the backend has stopped; never rejects.
  stop(): Promise<void> {
    this.running = false;
    return apiStopStream().catch((err) => console.error("Stop stream error:", err));
  }

  private end(how: PumpEnd): PumpEnd {
    this.running = false;
    return how;
  }

  // Throws only when the answer as a whole cannot be read.
  private take(batch: FrameBatch): void {
    const { messages, complete } = splitFrameBatch(decodeBase64(batch.frames), batch.count);
    this.sink.drops(batch.dropped_video, batch.dropped_audio);
    this.received += messages.length;
    for (const message of messages) {
      try {
        this.sink.deliver(message);
      } catch (err) {
        this.sink.rejected(message, err);
      }
    }
    if (!complete) this.sink.lost();
  }
}
