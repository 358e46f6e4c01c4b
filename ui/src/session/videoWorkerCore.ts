// The video worker's side: it owns the video canvas, decodes the access units it is sent and
// draws at most one picture per display frame, the newest, as the page would.
import { LocalVideo } from "./videoOutput";
import type { FromVideoWorker, ToVideoWorker, VideoPort } from "./videoWorkerProtocol";

// The decoding and drawing figures go to the page this often.
export const TIMINGS_EVERY_MS = 1000;

type Report = FromVideoWorker extends infer M ? (M extends FromVideoWorker ? Omit<M, "run"> : never) : never;

export function serveVideo(port: VideoPort<ToVideoWorker, FromVideoWorker>): void {
  let canvas: OffscreenCanvas | null = null;
  let output: LocalVideo | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  const stop = () => {
    output?.close();
    output = null;
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const surfaces = { video: () => canvas, cursor: () => null };

  port.onmessage = ({ data: message }) => {
    switch (message.type) {
      case "canvas":
        canvas = message.canvas;
        break;
      case "open": {
        stop();
        const run = message.run;
        const report = (m: Report) => port.postMessage({ ...m, run } as FromVideoWorker);
        output = new LocalVideo(
          surfaces,
          {
            picture: (unit) => report({ type: "picture", unit }),
            status: (text) => report({ type: "status", text }),
            recovered: () => report({ type: "recovered" }),
          },
          () => report({ type: "size", width: canvas?.width ?? 0, height: canvas?.height ?? 0 }),
        );
        output.open();
        const opened = output;
        timer = setInterval(() => report({ type: "timings", timings: opened.timings() }), TIMINGS_EVERY_MS);
        break;
      }
      case "unit":
        output?.decode(new Uint8Array(message.data), message.key, message.unit, message.sent);
        break;
      case "close":
        stop();
        break;
    }
  };
}
