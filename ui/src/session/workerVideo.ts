// Decoding and drawing in a worker that owns the video canvas, so a long draw never holds up
// the pump on the page's thread. The canvas hands its control over once and for good, so one
// worker serves every opening on the same canvas element and ends when the element is gone.
import { errorText } from "../lib/errorText";
import { decoderErrorStatus } from "./statusText";
import type { VideoOutput, VideoOutputEvents } from "./videoOutput";
import type { VideoTimings } from "./videoTimings";
import type { FromVideoWorker, ToVideoWorker } from "./videoWorkerProtocol";

const workers = new WeakMap<HTMLCanvasElement, Worker>();
let runs = 0;

// Where the engine allows it, except where it draws in software: there a picture costs the
// worker about twice what it costs the page's thread (1080p60 on a 2-core machine: 27-31 against
// 37-40 pictures shown per second, and a longer wait to the screen), so the page keeps it.
// localStorage "velmora.videoWorker" = "on" or "off" decides instead; it is read at each
// opening, so it needs no restart.
const PREFERENCE_KEY = "velmora.videoWorker";
// The shell's mark on the page when the engine draws in software.
const SOFTWARE_RENDERING_CLASS = "velmora-software-rendering";
function enabled(): boolean {
  let stored: string | null = null;
  try {
    stored = globalThis.localStorage?.getItem(PREFERENCE_KEY) ?? null;
  } catch {
    // No storage: the default below.
  }
  if (stored === "on" || stored === "off") return stored === "on";
  return !globalThis.document?.documentElement.classList.contains(SOFTWARE_RENDERING_CLASS);
}

export function workerVideoSupported(canvas: HTMLCanvasElement): boolean {
  return (
    workers.has(canvas) ||
    (enabled() &&
      typeof Worker === "function" &&
      typeof OffscreenCanvas === "function" &&
      typeof canvas.transferControlToOffscreen === "function")
  );
}

function workerFor(canvas: HTMLCanvasElement): Worker {
  let worker = workers.get(canvas);
  if (!worker) {
    // Made before the canvas is handed over: a worker the page may not start leaves the
    // canvas to the page's own thread.
    worker = new Worker(new URL("./videoWorker.ts", import.meta.url), { type: "module" });
    try {
      const offscreen = canvas.transferControlToOffscreen();
      post(worker, { type: "canvas", canvas: offscreen }, [offscreen]);
    } catch (err) {
      // The page keeps the canvas; the worker would idle on for nothing.
      worker.terminate();
      throw err;
    }
    workers.set(canvas, worker);
  }
  return worker;
}

function post(worker: Worker, message: ToVideoWorker, transfer: Transferable[] = []): void {
  worker.postMessage(message, transfer);
}

export class WorkerVideo implements VideoOutput {
  private readonly worker: Worker;
  private readonly run = ++runs;
  // The worker's last figures.
  private lastTimings: VideoTimings | null = null;

  // onResized: a picture of a new size was drawn.
  constructor(
    private readonly canvas: HTMLCanvasElement,
    private readonly events: VideoOutputEvents,
    private readonly onResized: (width: number, height: number) => void,
  ) {
    this.worker = workerFor(canvas);
  }

  open(): void {
    this.worker.onmessage = this.onMessage;
    this.worker.onerror = (event) => this.events.status(decoderErrorStatus(errorText(event.message || "the video worker failed")));
    post(this.worker, { type: "open", run: this.run });
  }

  decode(payload: Uint8Array, key: boolean, unit: number, sent: number): void {
    // The payload is a view into the answer it came in, which the recording and the other
    // messages of that answer still read: one copy of just this unit goes over, moved, not
    // copied again.
    const own = payload.slice();
    post(this.worker, { type: "unit", data: own.buffer, key, unit, sent }, [own.buffer]);
  }

  timings(): VideoTimings | null {
    return this.lastTimings;
  }

  close(): void {
    post(this.worker, { type: "close" });
    if (this.worker.onmessage === this.onMessage) {
      this.worker.onmessage = null;
      this.worker.onerror = null;
    }
    if (!this.canvas.isConnected) {
      this.worker.terminate();
      workers.delete(this.canvas);
    }
  }

  private readonly onMessage = ({ data: message }: MessageEvent<FromVideoWorker>): void => {
    if (message.run !== this.run) return;
    switch (message.type) {
      case "picture":
        this.events.picture(message.unit);
        break;
      case "status":
        this.events.status(message.text);
        break;
      case "recovered":
        this.events.recovered();
        break;
      case "size":
        this.onResized(message.width, message.height);
        break;
      case "timings":
        this.lastTimings = message.timings;
        break;
    }
  };
}
