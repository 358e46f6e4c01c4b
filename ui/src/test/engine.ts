// Test stand-ins for the engine facilities that jsdom lacks (WebCodecs, Web Audio, 2-D canvas).
// They keep what the screen asks of them and behave as the engine does where the screen relies
// on it: a delta chunk before the first key chunk is refused, a failed decoder is closed.
import { vi } from "vitest";

export interface SubmittedChunk {
  type: "key" | "delta";
  timestamp: number;
  data: Uint8Array;
}

export class TestChunk {
  readonly type: "key" | "delta";
  readonly timestamp: number;
  readonly data: Uint8Array;
  constructor(init: { type: "key" | "delta"; timestamp: number; data: BufferSource }) {
    this.type = init.type;
    this.timestamp = init.timestamp;
    // The engine copies the data at construction.
    this.data = new Uint8Array(init.data as Uint8Array).slice();
  }
}

export class TestPicture {
  closed = false;
  constructor(
    readonly displayWidth: number,
    readonly displayHeight: number,
    readonly timestamp = 0,
  ) {}
  close() {
    this.closed = true;
  }
}

export class TestDecoder {
  static instances: TestDecoder[] = [];
  state: "unconfigured" | "configured" | "closed" = "unconfigured";
  config: unknown = null;
  chunks: SubmittedChunk[] = [];
  private sawKey = false;

  constructor(private readonly init: { output(p: unknown): void; error(e: unknown): void }) {
    TestDecoder.instances.push(this);
  }

  configure(config: unknown) {
    this.config = config;
    this.state = "configured";
    this.sawKey = false;
  }

  decode(chunk: TestChunk) {
    if (this.state !== "configured") throw new DOMException("decoder not configured", "InvalidStateError");
    if (!this.sawKey && chunk.type !== "key") throw new DOMException("a key frame is required", "DataError");
    this.sawKey = true;
    this.chunks.push({ type: chunk.type, timestamp: chunk.timestamp, data: chunk.data });
  }

  close() {
    this.state = "closed";
  }

  // Test side: hand a picture to the screen (by default the picture of the newest chunk), or fail.
  emit(width: number, height: number, timestamp = this.chunks.at(-1)?.timestamp ?? 0): TestPicture {
    const picture = new TestPicture(width, height, timestamp);
    this.init.output(picture);
    return picture;
  }

  fail(message: string) {
    this.state = "closed";
    this.init.error(new DOMException(message, "EncodingError"));
  }
}

export class TestAudioContext {
  static instances: TestAudioContext[] = [];
  currentTime = 0;
  readonly destination = {};
  readonly started: { at: number; frames: number; channels: number }[] = [];
  closed = false;

  constructor(readonly options: { sampleRate: number }) {
    TestAudioContext.instances.push(this);
  }

  createBuffer(channels: number, frames: number, sampleRate: number) {
    if (channels < 1 || frames < 1 || sampleRate < 3000 || sampleRate > 768000) {
      throw new DOMException("cannot create buffer", "NotSupportedError");
    }
    const data = Array.from({ length: channels }, () => new Float32Array(frames));
    return { numberOfChannels: channels, length: frames, sampleRate, getChannelData: (c: number) => data[c] };
  }

  createBufferSource() {
    const node = {
      buffer: null as null | { length: number; numberOfChannels: number },
      connect: () => undefined,
      start: (at: number) => this.started.push({ at, frames: node.buffer!.length, channels: node.buffer!.numberOfChannels }),
    };
    return node;
  }

  async close() {
    this.closed = true;
  }
}

export type DrawCall = [string, ...unknown[]];

// A 2-D context per canvas that records its calls.
export function recordCanvasCalls(): Map<HTMLCanvasElement, DrawCall[]> {
  const calls = new Map<HTMLCanvasElement, DrawCall[]>();
  const contexts = new Map<HTMLCanvasElement, unknown>();
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const canvas = this;
    if (!contexts.has(canvas)) {
      const log: DrawCall[] = [];
      calls.set(canvas, log);
      contexts.set(canvas, {
        canvas,
        drawImage: (img: unknown, x: number, y: number) => log.push(["drawImage", img, x, y]),
        clearRect: (...a: number[]) => log.push(["clearRect", ...a]),
        putImageData: (img: unknown, x: number, y: number) => log.push(["putImageData", img, x, y]),
      });
    }
    return contexts.get(canvas) as RenderingContext;
  });
  return calls;
}

export function installEngine() {
  TestDecoder.instances = [];
  TestAudioContext.instances = [];
  vi.stubGlobal("VideoDecoder", TestDecoder);
  vi.stubGlobal("EncodedVideoChunk", TestChunk);
  vi.stubGlobal("AudioContext", TestAudioContext);
  vi.stubGlobal(
    "ImageData",
    class {
      constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
      ) {
        if (data.length !== 4 * width * height) throw new DOMException("bad length", "IndexSizeError");
      }
    },
  );
  return { canvases: recordCanvasCalls() };
}
