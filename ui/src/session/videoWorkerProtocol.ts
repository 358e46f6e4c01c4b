import type { VideoTimings } from "./videoTimings";

// Messages between the session and the video worker. Each opening has its own run number, so
// reports of an earlier run on the same worker are told apart.
export type ToVideoWorker =
  | { type: "canvas"; canvas: OffscreenCanvas }
  | { type: "open"; run: number }
  | { type: "unit"; data: ArrayBuffer; key: boolean; unit: number; sent: number }
  | { type: "close" };

export type FromVideoWorker = { run: number } & (
  | { type: "picture"; unit: number }
  | { type: "status"; text: string }
  | { type: "recovered" }
  | { type: "size"; width: number; height: number }
  | { type: "timings"; timings: VideoTimings }
);

// The part of a worker's global scope, or of a Worker, that the two sides use.
export interface VideoPort<In, Out> {
  onmessage: ((event: MessageEvent<In>) => void) | null;
  postMessage(message: Out, transfer?: Transferable[]): void;
}
