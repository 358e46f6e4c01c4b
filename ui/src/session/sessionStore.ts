// What the session screen shows, in one store: the engine writes it, and each part of the screen
// reads only its own slice, so a statistics window re-renders the read-outs and nothing else.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { RemoteStats, StreamStatus } from "../lib/host-api";
import { LIVE, type ReconnectState } from "./reconnectPolicy";
import type { WaitingState } from "./silenceWatch";
import type { VideoFormat } from "./statsReport";
import type { RecentFigures } from "./streamFigures";
import type { StreamRates } from "./statsWindow";
import type { ScalingMode } from "./viewLayout";

// A short message over the session screen; a detail is the technical text under it.
export interface BriefNotice {
  text: string;
  detail?: string;
}

export interface SessionState {
  status: string;
  rates: StreamRates;
  // Pictures decoded so far, updated in steps so the screen is not re-rendered per picture.
  frameCount: number;
  // The last record that came; null before the first.
  remoteStats: RemoteStats | null;
  recording: boolean;
  muted: boolean;
  // The engine cannot play sound here (no audio output it can open).
  noSound: boolean;
  // What the stream's pictures are, from the last key frame's parameter set; null before one.
  videoFormat: VideoFormat | null;
  // The statistics panel's figures over the last seconds, once a second; null before the first.
  recent: RecentFigures | null;

  // Stream health: what was lost on the way and what the screen did about it.
  // Messages the backend's queue dropped, over every stream of this screen.
  droppedVideo: number;
  droppedAudio: number;
  // Pictures decoded so far, and video deltas the page skipped after a gap; both published
  // with the statistics windows.
  decodedPictures: number;
  skippedVideo: number;
  // Messages the page could not handle and dropped.
  rejectedMessages: number;
  // Decoders replaced after a failure; true from a failure until the next picture.
  recoveries: number;
  recovering: boolean;
  reconnect: ReconnectState;
  // Times the stream connected again after a loss, this screen.
  reconnects: number;
  // Why the stream was lost or the last reconnect attempt failed, in the error's words; null
  // once one connects.
  reconnectFailure: string | null;
  // What a quiet live stream is waiting for; null while it flows.
  waiting: WaitingState | null;
  // Toolbar: sealing, keyboard, scaling and notices.
  // The backend's last answer about the stream's sealing; null while no stream is live.
  streamStatus: StreamStatus | null;
  // Whether the desktop's shortcuts really are held back for the window, as the shell reports.
  keyboardCaptured: boolean;
  // False once the shell reports that this desktop cannot let the window capture the keyboard.
  keyboardCaptureOffered: boolean;
  scaling: ScalingMode;
  notice: BriefNotice | null;
}

export type SessionStore = StoreApi<SessionState>;

export const INITIAL_STATUS = "Connecting...";

export function createSessionStore(): SessionStore {
  return createStore<SessionState>()(() => ({
    status: INITIAL_STATUS,
    rates: { fps: 0, bitrate: 0 },
    frameCount: 0,
    remoteStats: null,
    recording: false,
    muted: false,
    noSound: false,
    videoFormat: null,
    recent: null,

    droppedVideo: 0,
    droppedAudio: 0,
    decodedPictures: 0,
    skippedVideo: 0,
    rejectedMessages: 0,
    recoveries: 0,
    recovering: false,
    reconnect: LIVE,
    reconnects: 0,
    reconnectFailure: null,
    waiting: null,
    streamStatus: null,
    keyboardCaptured: false,
    keyboardCaptureOffered: true,
    scaling: "fit",
    notice: null,
  }));
}
