import type { AudioCodec } from "mediabunny";

// Messages between the session and a recording's worker. Each settle or finish has its own
// number, which its answer carries back.
export type ToRecordingWorker =
  | { type: "start"; audioCodec: AudioCodec | null }
  | { type: "video"; data: Uint8Array; key: boolean; at: number; sent?: number }
  | { type: "audio"; message: Uint8Array; at: number; gap: boolean }
  | { type: "settle"; id: number }
  | { type: "finish"; id: number }
  | { type: "cancel"; id: number };

export type FromRecordingWorker =
  | { type: "done"; id: number; bytes?: Uint8Array }
  | { type: "failed"; id: number; error: string };
