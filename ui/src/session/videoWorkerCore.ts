// The video worker's side: it owns the video canvas, decodes the access units it is sent and
// draws at most one picture per display frame, the newest, as the page would.
import { LocalVideo } from "./videoOutput";
import type { FromVideoWorker, ToVideoWorker, VideoPort } from "./videoWorkerProtocol";

type Report = FromVideoWorker extends infer M ? (M extends FromVideoWorker ? Omit<M, "run"> : never) : never;

export function serveVideo(port: VideoPort<ToVideoWorker, FromVideoWorker>): void {
  let canvas: OffscreenCanvas | null = null;
  let output: LocalVideo | null = null;
  const surfaces = { video: () => canvas, cursor: () => null };

  port.onmessage = ({ data: message }) => {
    switch (message.type) {
      case "canvas":
        canvas = message.canvas;
        break;
      case "open": {
        output?.close();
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
        break;
      }
      case "unit":
        output?.decode(new Uint8Array(message.data), message.key, message.unit);
        break;
      case "close":
        output?.close();
        output = null;
        break;
    }
  };
}
