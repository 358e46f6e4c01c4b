// A stand-in for the engine's module worker that runs the real video worker code (or a
// recording's, by the worker's address) in this process. Messages go over after the current task, as the engine's do; transferred buffers are
// moved (the sender's copy is detached), so a sender that moves a buffer it still reads fails.
import { vi } from "vitest";
import { serveRecording } from "../session/recordingWorkerCore";
import { serveVideo } from "../session/videoWorkerCore";
import type { FromVideoWorker, ToVideoWorker, VideoPort } from "../session/videoWorkerProtocol";

// The video canvas as the worker holds it: drawing lands in the page canvas's recorded calls.
export class TestOffscreenCanvas {
  width = 300;
  height = 150;
  constructor(readonly placeholder: HTMLCanvasElement) {}
  getContext(kind: string, options?: unknown) {
    return HTMLCanvasElement.prototype.getContext.call(this.placeholder, kind, options);
  }
}

function moved<T>(message: T, transfer: Transferable[]): T {
  const buffers = transfer.filter((t): t is ArrayBuffer => t instanceof ArrayBuffer);
  if (buffers.length === 0) return message;
  const copy = { ...message } as Record<string, unknown>;
  for (const [name, value] of Object.entries(copy)) {
    if (value instanceof ArrayBuffer && buffers.includes(value)) copy[name] = structuredClone(value, { transfer: [value] });
  }
  return copy as T;
}

export class TestWorker {
  static instances: TestWorker[] = [];
  // Workers made while this is set keep their replies until releaseReplies(), as a worker slow
  // to start or busy would.
  static holdReplies = false;
  onmessage: ((event: MessageEvent<FromVideoWorker>) => void) | null = null;
  onerror: ((event: ErrorEvent) => void) | null = null;
  terminated = false;
  readonly received: ToVideoWorker[] = [];
  private readonly inside: VideoPort<ToVideoWorker, FromVideoWorker>;
  private held: (() => void)[] | null = TestWorker.holdReplies ? [] : null;

  constructor(
    readonly url: URL,
    readonly options: WorkerOptions,
  ) {
    TestWorker.instances.push(this);
    this.inside = {
      onmessage: null,
      postMessage: (message) => {
        const reply = () => this.deliver(() => this.onmessage?.({ data: message } as MessageEvent<FromVideoWorker>));
        if (this.held) this.held.push(reply);
        else reply();
      },
    };
    if (String(url).includes("recordingWorker")) serveRecording(this.inside as unknown as Parameters<typeof serveRecording>[0]);
    else serveVideo(this.inside);
  }

  postMessage(message: ToVideoWorker, transfer: Transferable[] = []): void {
    const arrived = moved(message, transfer);
    this.received.push(arrived);
    this.deliver(() => this.inside.onmessage?.({ data: arrived } as MessageEvent<ToVideoWorker>));
  }

  releaseReplies(): void {
    const held = this.held ?? [];
    this.held = null;
    for (const reply of held) reply();
  }

  terminate(): void {
    this.terminated = true;
  }

  private deliver(handle: () => void): void {
    queueMicrotask(() => {
      if (!this.terminated) handle();
    });
  }
}

// The user's switch for the video worker; setup.ts clears it after each test.
const setWorkerVideo = (on: boolean) => localStorage.setItem("velmora.videoWorker", on ? "on" : "off");

// The engine facilities the worker path needs; the rest is installEngine's.
export function installVideoWorker(): void {
  setWorkerVideo(true);
  TestWorker.instances = [];
  TestWorker.holdReplies = false;
  vi.stubGlobal("Worker", TestWorker);
  vi.stubGlobal("OffscreenCanvas", TestOffscreenCanvas);
  Object.defineProperty(HTMLCanvasElement.prototype, "transferControlToOffscreen", {
    configurable: true,
    value(this: HTMLCanvasElement) {
      return new TestOffscreenCanvas(this);
    },
  });
}

// The bitmap the pictures are drawn on: the worker's canvas once the element handed it over.
export function videoBitmap(element: HTMLCanvasElement): { width: number; height: number } {
  const worker = TestWorker.instances.filter((w) => !String(w.url).includes("recordingWorker")).at(-1);
  const handed = worker?.received.find((m) => m.type === "canvas");
  return handed?.type === "canvas" ? handed.canvas : element;
}

// Decoding and drawing on the page's thread, and in a worker that owns the video canvas.
export const videoPaths = [
  { where: "on the page's thread", install: () => setWorkerVideo(false) },
  { where: "in a worker", install: installVideoWorker },
];
