// Takes stream messages from the backend and hands each over in arrival order. In the window the
// backend pushes them as bytes, as they come (feedRecords): on its stream socket, each batch one
// message, past the window's main loop; or, where the socket is not offered or cannot be
// opened, in one response that lasts as long as the stream. The page says now and then how much
// it has taken, which is how the backend knows it keeps up. Without either (a shell that offers
// neither, or the page's "velmora.streamPath" = "pull" switch) it pulls every queued message in
// one get_frames call; "response" keeps it on the response.
// A message whose handling fails is dropped on its own and the pump goes on at once; only a
// failed call or a broken response costs a pause before the next, and several in a row end the
// pump as a lost stream does.
import { apiGetFrames, apiStopStream, apiStreamRead, type FrameBatch } from "../lib/host-api";
import { hostBridge, type SocketOffer } from "../lib/host-bridge";
import { decodeBase64 } from "./base64";
import { FeedRecords, type FeedSink } from "./feedRecords";
import { splitFrameBatch } from "./frameBatch";

export const RETRY_PAUSE_MS = 100;
export const FAILED_CALLS_ENDING = 5;
// The backend keeps at most 512 KiB the page has not taken; the page says what it took in steps.
export const READ_REPORT_BYTES = 64 * 1024;
const STREAM_PATH_SWITCH = "velmora.streamPath";

// The WebSocket close code of a stream that ended in order.
const NORMAL_CLOSURE = 1000;

function streamPathSwitch(): string | null {
  try {
    return globalThis.localStorage?.getItem(STREAM_PATH_SWITCH) ?? null;
  } catch {
    return null; // no storage: the default holds
  }
}

// Where the push path is read, or null to pull.
export function streamFeedUrl(): string | null {
  const path = hostBridge().shell?.streamFeed;
  if (!path || typeof fetch !== "function") return null;
  if (streamPathSwitch() === "pull") return null;
  return path;
}

// The backend's stream socket, unless the page is told to use another way.
export function streamSocketOffer(): SocketOffer | null {
  const offer = hostBridge().shell?.streamSocket;
  if (!offer || typeof WebSocket !== "function") return null;
  const path = streamPathSwitch();
  return path === "pull" || path === "response" ? null : offer;
}

// How one connection of the stream socket went: the stream's end, or a failure (`opened`: the
// socket was up before it).
type SocketOutcome = { ended: true } | { ended: false; opened: boolean; failure: unknown };

function readReport(bytes: number): Uint8Array {
  const report = new Uint8Array(8);
  new DataView(report.buffer).setBigUint64(0, BigInt(bytes), true);
  return report;
}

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

  private reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  private socket: WebSocket | null = null;
  private readonly records: FeedSink = {
    message: (message) => this.deliver(message),
    drops: (video, audio) => this.sink.drops(video, audio),
  };

  constructor(private readonly sink: PumpSink) {}

  pump(): Promise<PumpEnd> {
    this.running = true;
    this.received = 0;
    const socket = streamSocketOffer();
    if (socket) return this.readSocket(socket);
    const url = streamFeedUrl();
    return url ? this.read(url) : this.pull();
  }

  private async readSocket(offer: SocketOffer): Promise<PumpEnd> {
    let failures = 0;
    let everOpened = false;
    while (this.running) {
      const outcome = await this.readSocketOnce(offer);
      if (!this.running) return "stopped";
      if (outcome.ended) return this.end("ended");
      everOpened ||= outcome.opened;
      // A socket the page cannot open at all: the stream response still carries the stream.
      const url = streamFeedUrl();
      if (!everOpened && url) {
        console.error("Stream socket not opened, reading the stream response instead:", outcome.failure);
        return this.read(url);
      }
      console.error("Stream error:", outcome.failure);
      this.lastFailure = outcome.failure;
      this.sink.lost();
      failures = outcome.opened ? 1 : failures + 1;
      if (failures >= FAILED_CALLS_ENDING) return this.end("failed");
      await pause(RETRY_PAUSE_MS);
    }
    return "stopped";
  }

  private readSocketOnce(offer: SocketOffer): Promise<SocketOutcome> {
    return new Promise((resolve) => {
      let socket: WebSocket;
      try {
        socket = new WebSocket(offer.url, offer.protocol);
      } catch (err) {
        resolve({ ended: false, opened: false, failure: err });
        return;
      }
      socket.binaryType = "arraybuffer";
      this.socket = socket;
      const records = new FeedRecords();
      let unreported = 0;
      let opened = false;
      socket.onopen = () => {
        opened = true;
      };
      socket.onmessage = (event: MessageEvent<ArrayBuffer>) => {
        // Stopped: what comes would reach a closed decoder.
        if (!this.running) return;
        const chunk = new Uint8Array(event.data);
        records.push(chunk, this.records);
        unreported += chunk.length;
        if (unreported >= READ_REPORT_BYTES) {
          socket.send(readReport(unreported));
          unreported = 0;
        }
      };
      socket.onclose = (event: CloseEvent) => {
        if (this.socket === socket) this.socket = null;
        if (records.partial) this.sink.lost();
        if (opened && event.code === NORMAL_CLOSURE) resolve({ ended: true });
        else resolve({ ended: false, opened, failure: `the stream socket closed (${event.code})` });
      };
    });
  }

  private async read(url: string): Promise<PumpEnd> {
    let failures = 0;
    while (this.running) {
      try {
        const response = await fetch(url, { cache: "no-store" });
        if (!response.ok || !response.body) throw new Error(`the stream answered ${response.status}`);
        const reader = response.body.getReader();
        this.reader = reader;
        if (!this.running) {
          reader.cancel().catch(() => {});
          break;
        }
        const records = new FeedRecords();
        let unreported = 0;
        for (;;) {
          const { value, done } = await reader.read();
          // Stopped while waiting: what came would reach a closed decoder.
          if (!this.running) return "stopped";
          if (done) {
            if (records.partial) this.sink.lost();
            return this.end("ended");
          }
          failures = 0;
          records.push(value, this.records);
          unreported += value.length;
          if (unreported >= READ_REPORT_BYTES) {
            apiStreamRead(unreported).catch((err) => console.error("Stream read report error:", err));
            unreported = 0;
          }
        }
      } catch (err) {
        if (!this.running) break;
        console.error("Stream error:", err);
        this.lastFailure = err;
        this.sink.lost();
        failures += 1;
        if (failures >= FAILED_CALLS_ENDING) return this.end("failed");
        await pause(RETRY_PAUSE_MS);
      }
    }
    return "stopped";
  }

  private async pull(): Promise<PumpEnd> {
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
    this.reader?.cancel().catch(() => {});
    this.reader = null;
    this.socket?.close(NORMAL_CLOSURE);
    this.socket = null;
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
    for (const message of messages) this.deliver(message);
    if (!complete) this.sink.lost();
  }

  private deliver(message: Uint8Array): void {
    this.received += 1;
    try {
      this.sink.deliver(message);
    } catch (err) {
      this.sink.rejected(message, err);
    }
  }
}
