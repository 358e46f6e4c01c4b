// A recording muxed in a worker of its own, so that the picture's remuxing and the sound's
// encoding cost the page's thread nothing but handing each unit over (a copy of its bytes, whose
// buffer is then moved, since the unit itself is a view into a larger buffer the session keeps).
// Where the engine has no module workers the session records on its own thread (Mp4Recorder), as
// it does with localStorage "velmora.recordingWorker" = "off" (read at each start).
import type { AudioCodec } from "mediabunny";
import { findSps } from "./h264";
import { Mp4Recorder, sameBytes, spsNal, type AccessUnit, type Recording } from "./recorder";
import type { FromRecordingWorker, ToRecordingWorker } from "./recordingWorkerProtocol";

const PREFERENCE_KEY = "velmora.recordingWorker";

function enabled(): boolean {
  try {
    return globalThis.localStorage?.getItem(PREFERENCE_KEY) !== "off";
  } catch {
    return true;
  }
}

export function makeRecording(audioCodec: AudioCodec | null): Recording {
  if (typeof Worker === "function" && enabled()) {
    try {
      return new WorkerRecorder(audioCodec);
    } catch (err) {
      console.error("Recording worker error:", err);
    }
  }
  return new Mp4Recorder(audioCodec);
}

export class WorkerRecorder implements Recording {
  private readonly worker: Worker;
  private readonly waiting = new Map<number, { resolve(bytes?: Uint8Array): void; reject(err: unknown): void }>();
  private calls = 0;
  // The file's parameter set, as the worker's recorder takes it: the first key unit that has one.
  private sps: Uint8Array | null = null;
  private ended = false;
  // The worker itself failed (it could not load, or threw): every later call fails with this.
  private broken: string | null = null;

  constructor(audioCodec: AudioCodec | null) {
    this.worker = new Worker(new URL("./recordingWorker.ts", import.meta.url), { type: "module" });
    this.worker.onmessage = ({ data }: MessageEvent<FromRecordingWorker>) => {
      const call = this.waiting.get(data.id);
      this.waiting.delete(data.id);
      if (data.type === "done") call?.resolve(data.bytes);
      else call?.reject(data.error);
    };
    this.worker.onerror = (event) => {
      event.preventDefault();
      const error = event.message || "the recording's worker failed";
      this.broken ??= error;
      for (const call of this.waiting.values()) call.reject(error);
      this.waiting.clear();
    };
    this.post({ type: "start", audioCodec });
  }

  add(unit: AccessUnit): void {
    if (this.ended) return;
    if (this.sps === null && unit.key) {
      try {
        if (findSps(unit.data)) this.sps = spsNal(unit.data)!.slice();
      } catch {
        // The worker's recorder refuses it the same way and reports it.
      }
    }
    const data = unit.data.slice();
    this.post({ type: "video", data, key: unit.key, at: unit.at, sent: unit.sent }, [data.buffer]);
  }

  addAudio(message: Uint8Array, at: number, gap: boolean): void {
    if (this.ended) return;
    const copy = message.slice();
    this.post({ type: "audio", message: copy, at, gap }, [copy.buffer]);
  }

  changesParameters(unit: AccessUnit): boolean {
    if (!unit.key || this.sps === null) return false;
    const sps = spsNal(unit.data);
    return sps !== null && !sameBytes(sps, this.sps);
  }

  async settled(): Promise<void> {
    await this.call("settle");
  }

  async finish(): Promise<Uint8Array> {
    this.ended = true;
    try {
      const bytes = await this.call("finish");
      if (!bytes) throw new Error("the recording's worker gave no file");
      return bytes;
    } finally {
      this.worker.terminate();
    }
  }

  async cancel(): Promise<void> {
    this.ended = true;
    try {
      await this.call("cancel");
    } finally {
      this.worker.terminate();
    }
  }

  private call(type: "settle" | "finish" | "cancel"): Promise<Uint8Array | undefined> {
    const id = ++this.calls;
    if (this.broken) return Promise.reject(this.broken);
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.post({ type, id });
    });
  }

  private post(message: ToRecordingWorker, transfer: Transferable[] = []): void {
    this.worker.postMessage(message, transfer);
  }
}
