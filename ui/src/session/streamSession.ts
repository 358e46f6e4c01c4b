// The session engine, outside React: it wires the pump and the per-type dispatch to the video
// decoder and its pacer, the audio player, the cursor overlay and the recording, polls the
// remote statistics, and writes what the screen shows into the session store. The screen
// makes one per opening.
import { AudioPlayer, OUTPUT_SAMPLE_RATE } from "./audioPlayer";
import { ContextCache } from "./canvasContext";
import { CursorOverlay } from "./cursorOverlay";
import { MessageDispatch } from "./dispatch";
import { MSG_AUDIO, MSG_CURSOR, MSG_VIDEO, VIDEO_HEADER, isKeyFrame } from "./messages";
import { PicturePacer, type Surfaces } from "./picturePacer";
import { RecordingControl } from "./recordingControl";
import { pollRemoteStats } from "./remoteStatsPoll";
import type { SessionStore } from "./sessionStore";
import { StreamPump, type StreamTarget } from "./streamPump";
import { VideoDecode } from "./videoDecode";

export type { Surfaces } from "./picturePacer";
export type { StreamTarget } from "./streamPump";

// The picture count on screen moves in steps of this many.
const FRAME_COUNT_EVERY = 30;

export class StreamSession {
  private readonly cursor: CursorOverlay;
  private readonly pump: StreamPump;
  private readonly dispatch: MessageDispatch;
  private readonly video: VideoDecode;
  private readonly pacer: PicturePacer;
  private readonly recording: RecordingControl;
  private readonly cursorContext = new ContextCache();
  private audio: AudioPlayer | null = null;
  private stopStatsPoll: (() => void) | null = null;
  private pictures = 0;
  private closed = false;

  constructor(
    private readonly surfaces: Surfaces,
    private readonly store: SessionStore,
  ) {
    this.cursor = new CursorOverlay(() => this.cursorContext.get(this.surfaces.cursor()));
    this.dispatch = new MessageDispatch((rates) => this.store.setState({ rates }))
      .on(MSG_VIDEO, (message, now) => this.onVideo(message, now))
      .on(MSG_AUDIO, (message) => this.audio?.play(message))
      .on(MSG_CURSOR, (message) => this.cursor.update(message));
    this.pump = new StreamPump(this.dispatch.handle, this.setStatus);
    this.video = new VideoDecode((picture) => this.onPicture(picture), this.setStatus);
    // The overlay keeps its pixels between pictures; only a new bitmap size clears it.
    this.pacer = new PicturePacer(surfaces, () => this.cursor.redraw());
    this.recording = new RecordingControl(
      (active) => this.store.setState({ recording: active }),
      (text, detail) => this.store.setState({ notice: { text, detail } }),
    );
  }

  open(target: StreamTarget): void {
    this.video.open();
    this.openAudio();
    if (target.sessionId && target.token) {
      this.setStatus("Starting stream...");
      void this.pump.run(target.serverUrl, target.token, target.sessionId);
      this.stopStatsPoll = pollRemoteStats((remoteStats) => this.store.setState({ remoteStats }));
    }
  }

  // Leaving the screen.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.stopStatsPoll?.();
    this.stopStatsPoll = null;
    this.pump.stop();
    this.video.close();
    this.pacer.close();
    this.audio?.close().catch(() => {});
    // A recording running when the screen goes is saved, not lost.
    void this.recording.stop();
  }

  // "Disconnect": the pump stops and the stream ends before the screen is left.
  disconnect(): void {
    this.pump.stop();
  }

  setMuted(muted: boolean): void {
    this.store.setState({ muted });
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

  private readonly setStatus = (status: string): void => {
    if (status !== this.store.getState().status) this.store.setState({ status });
  };

  private openAudio(): void {
    if (typeof AudioContext === "undefined") return;
    try {
      this.audio = new AudioPlayer(new AudioContext({ sampleRate: OUTPUT_SAMPLE_RATE }));
      this.audio.muted = this.store.getState().muted;
    } catch (err) {
      console.error("Audio error:", err);
    }
  }

  private onVideo(message: Uint8Array, now: number): void {
    if (this.pictures === 0) this.setStatus("Receiving frames");
    if (message.length <= VIDEO_HEADER) return;
    const key = isKeyFrame(message);
    const data = message.subarray(VIDEO_HEADER);
    this.recording.add({ data, key, at: now });
    this.video.decode(data, key);
  }

  private onPicture(picture: VideoFrame): void {
    this.pictures += 1;
    if (this.pictures % FRAME_COUNT_EVERY === 0) this.store.setState({ frameCount: this.pictures });
    this.pacer.show(picture);
  }
}
