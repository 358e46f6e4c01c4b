// The session engine, outside React: it wires the pump and the per-type dispatch to the video
// decoder and its pacer, the audio player, the cursor overlay and the recording, polls the
// remote statistics, brings a lost stream back, and writes what the screen shows into the
// session store. The screen makes one per opening.
import { apiStartStream } from "../lib/host-api";
import { errorText } from "../lib/errorText";
import { onShellEvent } from "../lib/shell";
import { AudioPlayer, OUTPUT_SAMPLE_RATE } from "./audioPlayer";
import { ContextCache } from "./canvasContext";
import { CursorOverlay } from "./cursorOverlay";
import { DropTotals } from "./dropTotals";
import { findVideoFormat } from "./h264";
import { MessageDispatch } from "./dispatch";
import { MSG_AUDIO, MSG_CURSOR, MSG_VIDEO, VIDEO_HEADER, videoSendTime } from "./messages";
import type { Surfaces } from "./picturePacer";
import { refusesSession, type ReconnectState } from "./reconnectPolicy";
import { Reconnector, type AttemptOutcome } from "./reconnector";
import { RecordingControl } from "./recordingControl";
import { pollRemoteStats } from "./remoteStatsPoll";
import type { SessionActions, SessionStore } from "./sessionStore";
import { STATUS } from "./statusText";
import { StreamPump, type StreamTarget } from "./streamPump";
import { restartStream } from "./streamRestart";
import { SilenceWatch } from "./silenceWatch";
import { StreamFigures } from "./streamFigures";
import { VideoAdmission } from "./videoAdmission";
import { LocalVideo, type VideoOutput, type VideoOutputEvents } from "./videoOutput";
import { WorkerVideo, workerVideoSupported } from "./workerVideo";

export type { Surfaces } from "./picturePacer";
export type { StreamTarget } from "./streamPump";

// The picture count on screen moves in steps of this many.
const FRAME_COUNT_EVERY = 30;
// Dropped messages are counted all along; only the first few are written to the console.
const LOGGED_REJECTIONS = 20;

export class StreamSession {
  // The store's actions; they stay the same functions for the store's life.
  private readonly screen: SessionActions;
  private readonly cursor: CursorOverlay;
  private readonly pump: StreamPump;
  private readonly dispatch: MessageDispatch;
  private video: VideoOutput | null = null;
  private readonly recording: RecordingControl;
  private readonly reconnector: Reconnector;
  private readonly silence: SilenceWatch;
  private readonly figures: StreamFigures;
  private readonly cursorContext = new ContextCache();
  // What of the video reaches the decoder and the recording, and when video is back.
  private readonly admission = new VideoAdmission();
  private target: StreamTarget = { serverUrl: "", token: null, sessionId: null };
  private audio: AudioPlayer | null = null;
  // Sound was lost since the last audio message (a new stream, dropped or rejected messages).
  private audioGap = true;
  private stopStatsPoll: (() => void) | null = null;
  private stopNetworkWatch: (() => void) | null = null;
  private readonly drops = new DropTotals();
  // The user ended the session (Disconnect or leaving the screen).
  private stopped = false;
  private closed = false;

  // onSessionId: the relay refused the session and a new one to the same machine replaced it.
  constructor(
    private readonly surfaces: Surfaces,
    private readonly store: SessionStore,
    private readonly onSessionId: (sessionId: string) => void = () => {},
  ) {
    this.screen = store.getState();
    this.cursor = new CursorOverlay(() => this.cursorContext.get(this.surfaces.cursor()));
    this.figures = new StreamFigures(
      {
        missingVideo: () => this.admission.missing,
        video: () => this.video?.timings() ?? null,
      },
      this.screen.recentFiguresCame,
      (rates) =>
        this.screen.windowClosed({ rates, decodedPictures: this.admission.pictures, skippedVideo: this.admission.skipped }),
    );
    this.dispatch = new MessageDispatch(this.figures.message)
      .on(MSG_VIDEO, (message, now) => this.onVideo(message, now))
      .on(MSG_AUDIO, (message, now) => this.onAudio(message, now))
      .on(MSG_CURSOR, (message) => this.cursor.update(message));
    this.pump = new StreamPump({
      deliver: this.dispatch.handle,
      rejected: (message, err) => this.onRejected(message, err),
      lost: () => this.admission.lost(),
      drops: (video, audio) => this.onDrops(video, audio),
    });
    this.recording = new RecordingControl(this.screen.setRecording, (text, detail) => this.screen.notify({ text, detail }));
    this.reconnector = new Reconnector({
      attempt: (newSession) => this.reconnectOnce(newSession),
      changed: (state) => this.onReconnectState(state),
    });
    this.silence = new SilenceWatch(
      {
        lastMessageAt: () => this.dispatch.lastAt,
        pictures: () => this.admission.pictures,
        live: () => this.reconnector.state.phase === "live",
      },
      this.screen,
    );
  }

  open(target: StreamTarget): void {
    this.target = { ...target };
    this.video = this.makeVideo();
    this.video.open();
    this.openAudio();
    this.figures.start();
    if (target.sessionId && target.token) {
      this.screen.setStatus(STATUS.starting);
      void this.startFirst(target.serverUrl, target.token, target.sessionId);
      this.stopStatsPoll = pollRemoteStats(this.screen.remoteStatsCame);
      this.stopNetworkWatch = onShellEvent("velmora-network-lost", () => this.onNetworkLost());
    }
  }

  // Leaving the screen.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.stopStatsPoll?.();
    this.stopStatsPoll = null;
    this.stopNetworkWatch?.();
    this.stopNetworkWatch = null;
    this.figures.stop();
    this.disconnect();
    this.video?.close();
    this.audio?.close().catch(() => {});
    // A recording running when the screen goes is saved, not lost.
    void this.recording.stop();
  }

  // "Disconnect": the pump stops, reconnecting ends, and the stream ends before the screen is left.
  disconnect(): void {
    this.stopped = true;
    this.silence.stop();
    this.reconnector.send("cancel");
    void this.pump.stop();
  }

  // "Reconnect now": the next attempt at once, or a new round after giving up.
  reconnectNow(): void {
    this.reconnector.send("now");
  }

  setMuted(muted: boolean): void {
    this.screen.setMuted(muted);
    if (this.audio) this.audio.muted = muted;
  }

  // Starts a recording at once from the last key frame, or stops and saves the running one.
  toggleRecording(): Promise<void> {
    if (this.recording.active) return this.recording.stop().then(() => {});
    if (!this.surfaces.video() || this.closed) return Promise.resolve();
    return this.recording.start();
  }

  // Before the window closes: the running recording, if any, saved; its file name, or null.
  finishRecording(): Promise<string | null> {
    return this.recording.stop();
  }

  // In a worker that owns the canvas where the engine allows it, else on this thread.
  private makeVideo(): VideoOutput {
    const events: VideoOutputEvents = {
      picture: (unit) => this.onPicture(unit),
      status: this.screen.setStatus,
      recovered: () => this.onRecovered(),
    };
    const canvas = this.surfaces.video();
    if (canvas instanceof HTMLCanvasElement && workerVideoSupported(canvas)) {
      try {
        return new WorkerVideo(canvas, events, (width, height) => this.onPictureResized(width, height));
      } catch (err) {
        console.error("Video worker error:", err);
      }
    }
    // The overlay keeps its pixels between pictures; only a new bitmap size clears it.
    return new LocalVideo(this.surfaces, events, () => this.cursor.redraw());
  }

  // The worker drew a picture of a new size: the overlay's bitmap follows it.
  private onPictureResized(width: number, height: number): void {
    const overlay = this.surfaces.cursor();
    if (overlay && (overlay.width !== width || overlay.height !== height)) {
      overlay.width = width;
      overlay.height = height;
    }
    this.cursor.redraw();
  }

  private openAudio(): void {
    if (typeof AudioContext === "undefined") {
      this.screen.soundUnavailable();
      return;
    }
    try {
      this.audio = new AudioPlayer(new AudioContext({ sampleRate: OUTPUT_SAMPLE_RATE }));
      this.audio.muted = this.store.getState().muted;
    } catch (err) {
      console.error("Audio error:", err);
      this.screen.soundUnavailable({ text: "Sound can't be played on this computer.", detail: errorText(err) });
    }
  }

  private async startFirst(serverUrl: string, token: string, sessionId: string): Promise<void> {
    try {
      await apiStartStream(serverUrl, token, sessionId);
    } catch (err) {
      if (this.stopped) return;
      const error = errorText(err);
      const refused = Boolean(this.target.machineId) && refusesSession({ kind: "notStarted", error });
      this.screen.startFailed(error, refused);
      if (refused) this.reconnector.send("refused");
      return;
    }
    if (this.stopped) return;
    this.screen.setStatus(STATUS.connected);
    void this.pumpUntilEnd();
  }

  // Pumps a stream that has just started; a stream that ends without the user asking is
  // brought back.
  private async pumpUntilEnd(): Promise<void> {
    // A new stream: its video starts over at a key frame, and its drop counts from zero.
    this.admission.newStream();
    this.drops.newStream();
    this.silence.start();
    this.audioGap = true;
    const end = await this.pump.pump();
    // A stopped pump is the user's doing or a reconnect's, which starts the watch again.
    if (end === "stopped" || this.stopped) return;
    this.silence.stop();
    if (end === "failed") {
      this.screen.reconnectFailed(errorText(this.pump.lastFailure));
      this.reconnector.send("lost");
    } else {
      const refused = refusesSession({ kind: "ended", messages: this.pump.received });
      this.reconnector.send(refused ? "refused" : "lost");
    }
  }

  // The system woke up or the network changed: the connection is taken as lost now, not after
  // the silence and the transport's time limit, and the next attempt is made at once.
  private onNetworkLost(): void {
    if (this.stopped) return;
    if (this.reconnector.state.phase === "live" && this.pump.running) {
      this.silence.stop();
      this.reconnector.send("lost");
    }
    if (this.reconnector.state.phase === "waiting") this.reconnector.send("now");
  }

  // One attempt, never beside another stream: the old one is stopped first.
  private async reconnectOnce(newSession: boolean): Promise<AttemptOutcome> {
    await this.pump.stop();
    if (this.stopped) return "failed";
    const outcome = await restartStream(
      this.target,
      newSession,
      () => this.stopped,
      this.onSessionId,
      this.screen.reconnectFailed,
    );
    if (outcome === "failed") return outcome;
    this.screen.setStatus(STATUS.connected);
    void this.pumpUntilEnd();
    return outcome;
  }

  private onReconnectState(state: ReconnectState): void {
    this.screen.reconnectChanged(state);
    if (state.phase === "resuming") this.admission.restarted();
  }

  private onRejected(message: Uint8Array, err: unknown): void {
    this.screen.messageRejected();
    if (this.store.getState().rejectedMessages <= LOGGED_REJECTIONS) console.error("Message dropped:", err);
    if (message[0] === MSG_VIDEO) this.admission.lost();
    if (message[0] === MSG_AUDIO) this.audioGap = true;
  }

  private onDrops(video: number, audio: number): void {
    const before = this.store.getState().droppedAudio;
    const totals = this.drops.update(video, audio);
    if (totals && totals.audio !== before) this.audioGap = true;
    if (totals) this.screen.dropsCounted(totals.video, totals.audio);
  }

  // The recording keeps the sound whether or not the listener muted it.
  private onAudio(message: Uint8Array, now: number): void {
    this.recording.addAudio(message, now, this.audioGap);
    this.audioGap = false;
    this.audio?.play(message);
  }

  private onVideo(message: Uint8Array, now: number): void {
    if (this.admission.pictures === 0 && !this.admission.waiting) this.screen.setStatus(STATUS.receiving);
    const decision = this.admission.admit(message);
    if (decision === "none") return;
    const sent = videoSendTime(message);
    this.figures.arrived(sent, now);
    if (decision === "stalled") this.screen.videoStalled();
    if (decision !== "decode") return;
    const { key, unit } = this.admission;
    const data = message.subarray(VIDEO_HEADER);
    if (key) this.followFormat(data);
    this.recording.add({ data, key, at: now, sent });
    this.video?.decode(data, key, unit, sent);
  }

  // The remote screen's size or the encoder's profile may change at any key frame.
  private followFormat(keyUnit: Uint8Array): void {
    const videoFormat = findVideoFormat(keyUnit);
    if (videoFormat) this.screen.videoFormatSeen(videoFormat);
  }

  // The decoder failed and was replaced.
  private onRecovered(): void {
    this.admission.restarted();
    this.screen.decoderReplaced();
  }

  private onPicture(unit: number): void {
    const back = this.admission.picture(unit);
    const pictures = this.admission.pictures;
    this.figures.decoded();
    if (pictures % FRAME_COUNT_EVERY === 0) this.screen.picturesDecoded(pictures);
    if (back) {
      this.screen.videoBack();
      this.reconnector.send("picture");
    }
    // A worker's report of its opening may come after video began to arrive: the first
    // picture says what is true now.
    else if (pictures === 1 && !this.admission.waiting) this.screen.setStatus(STATUS.receiving);
  }
}
