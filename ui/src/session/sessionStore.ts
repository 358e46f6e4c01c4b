// What the session screen shows, in one store: the engine and the screen change it through its
// named actions, one notification per event, and each part of the screen reads only its own
// slice, so a statistics window re-renders the read-outs and nothing else.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { RemoteStats, StreamStatus } from "../lib/host-api";
import { sameVideoFormat } from "./h264";
import { LIVE, type ReconnectState } from "./reconnectPolicy";
import type { WaitingState } from "./silence";
import type { VideoFormat } from "./statsReport";
import type { RecentFigures } from "./streamFigures";
import type { StreamRates } from "./statsWindow";
import { STATUS, streamErrorStatus } from "./statusText";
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
  // Decoders replaced after a failure.
  recoveries: number;
  // True while the picture stands still after a decoder failure or lost references, until a
  // picture of what was sent after it says video is back.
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

// What a closed statistics window publishes.
export interface WindowFigures {
  rates: StreamRates;
  decodedPictures: number;
  skippedVideo: number;
}

export interface KeyboardCaptureReport {
  captured: boolean;
  offered: boolean;
  // Said once, when the desktop is first found not to offer capture.
  notOfferedNotice: string;
}

export interface SessionActions {
  // An unchanged status is not published again.
  setStatus(status: string): void;
  notify(notice: BriefNotice): void;
  // Takes `notice` down unless another has replaced it meanwhile.
  dismissNotice(notice: BriefNotice): void;
  setMuted(muted: boolean): void;
  setRecording(recording: boolean): void;
  toggleScaling(): void;
  // No sound here; a notice says so when opening the output failed.
  soundUnavailable(notice?: BriefNotice): void;
  remoteStatsCame(remoteStats: RemoteStats): void;
  streamStatusCame(streamStatus: StreamStatus | null): void;
  keyboardCaptureReported(report: KeyboardCaptureReport): void;
  windowClosed(figures: WindowFigures): void;
  // The last 5 s, worked out once a second.
  recentFiguresCame(recent: RecentFigures): void;
  picturesDecoded(frameCount: number): void;
  // A new key frame's format; the same one as before changes nothing.
  videoFormatSeen(videoFormat: VideoFormat): void;
  // `refused`: the relay refused the session and a reconnect follows, with `error` as its reason.
  startFailed(error: string, refused: boolean): void;
  reconnectFailed(reason: string): void;
  reconnectChanged(reconnect: ReconnectState): void;
  messageRejected(): void;
  dropsCounted(droppedVideo: number, droppedAudio: number): void;
  // References were lost: the picture stands still until the next key frame.
  videoStalled(): void;
  decoderReplaced(): void;
  videoBack(): void;
  // The stream is quiet: the last figures would claim it still flows. Figures at zero stay.
  figuresStale(): void;
  setWaiting(waiting: WaitingState | null): void;
}

export type SessionStore = StoreApi<SessionState & SessionActions>;

const NO_RATES: StreamRates = { fps: 0, bitrate: 0 };

const initialState = (): SessionState => ({
  status: STATUS.connecting,
  rates: NO_RATES,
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
});

// What the status line says while the stream is being brought back.
function reconnectPatch(reconnect: ReconnectState, reconnects: number): Partial<SessionState> {
  switch (reconnect.phase) {
    case "waiting":
      // Nothing comes while the stream is down; the last figures would claim otherwise.
      return { reconnect, rates: NO_RATES, status: STATUS.lost };
    case "attempting":
      return { reconnect, status: STATUS.lost };
    case "resuming":
      return { reconnect, reconnectFailure: null, reconnects: reconnects + 1 };
    case "gaveUp":
      return { reconnect, status: STATUS.ended };
    default:
      return { reconnect };
  }
}

export function createSessionStore(): SessionStore {
  return createStore<SessionState & SessionActions>()((set, get) => ({
    ...initialState(),
    setStatus: (status) => {
      if (status !== get().status) set({ status });
    },
    notify: (notice) => set({ notice }),
    dismissNotice: (notice) => {
      if (get().notice === notice) set({ notice: null });
    },
    setMuted: (muted) => set({ muted }),
    setRecording: (recording) => set({ recording }),
    toggleScaling: () => set({ scaling: get().scaling === "fit" ? "one_to_one" : "fit" }),
    soundUnavailable: (notice) => set(notice ? { noSound: true, notice } : { noSound: true }),
    remoteStatsCame: (remoteStats) => set({ remoteStats }),
    streamStatusCame: (streamStatus) => set({ streamStatus }),
    keyboardCaptureReported: ({ captured, offered, notOfferedNotice }) => {
      const tell = !offered && get().keyboardCaptureOffered;
      set({
        keyboardCaptured: captured,
        keyboardCaptureOffered: offered,
        ...(tell ? { notice: { text: notOfferedNotice } } : {}),
      });
    },
    windowClosed: (figures) => set(figures),
    recentFiguresCame: (recent) => set({ recent }),
    picturesDecoded: (frameCount) => set({ frameCount }),
    videoFormatSeen: (videoFormat) => {
      if (!sameVideoFormat(videoFormat, get().videoFormat)) set({ videoFormat });
    },
    startFailed: (error, refused) =>
      set(refused ? { status: streamErrorStatus(error), reconnectFailure: error } : { status: streamErrorStatus(error) }),
    reconnectFailed: (reconnectFailure) => set({ reconnectFailure }),
    reconnectChanged: (reconnect) => set(reconnectPatch(reconnect, get().reconnects)),
    messageRejected: () => set({ rejectedMessages: get().rejectedMessages + 1 }),
    dropsCounted: (droppedVideo, droppedAudio) => set({ droppedVideo, droppedAudio }),
    videoStalled: () => set({ recovering: true, status: STATUS.recovering }),
    decoderReplaced: () => set({ recoveries: get().recoveries + 1, recovering: true, status: STATUS.recovering }),
    videoBack: () => set({ recovering: false, status: STATUS.receiving }),
    figuresStale: () => {
      const { rates } = get();
      if (rates.fps !== 0 || rates.bitrate !== 0) set({ rates: NO_RATES });
    },
    setWaiting: (waiting) => set({ waiting }),
  }));
}
