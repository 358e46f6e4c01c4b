// Everything the session screen does with the stream, outside React: the pump that pulls
// stream messages and dispatches them, the H.264 decoder and its drawing, audio, the cursor,
// the remote statistics poll and recording. The screen creates one per opening.
import { apiGetFrame, apiGetRemoteStats, apiStartStream, apiStopStream, type RemoteStats } from "../../lib/host-api";
import { AudioPlayer, OUTPUT_SAMPLE_RATE } from "../../session/audioPlayer";
import { decodeBase64 } from "../../session/base64";
import { H264_CODEC } from "../../session/h264";
import { CursorOverlay } from "../../session/cursorOverlay";
import { saveFile } from "../../session/download";
import { MSG_AUDIO, MSG_CURSOR, MSG_VIDEO, VIDEO_HEADER, isKeyFrame } from "../../session/messages";
import { GopBuffer, Mp4Recorder, RECORDING_TYPE, type AccessUnit } from "../../session/recorder";
import { recordingFileName } from "../../session/recordingName";
import { StatsWindow, type StreamRates } from "../../session/statsWindow";

const CHUNK_STEP_US = 33333;
const STATS_POLL_MS = 2000;
const RETRY_PAUSE_MS = 100;
const FRAME_COUNT_EVERY = 30;

export interface Surfaces {
  video(): HTMLCanvasElement | null;
  cursor(): HTMLCanvasElement | null;
}

// What the screen shows; each is called only when its value changes.
export interface SessionEvents {
  status(text: string): void;
  rates(rates: StreamRates): void;
  frameCount(count: number): void;
  remoteStats(stats: RemoteStats): void;
  recording(active: boolean): void;
}

export interface StreamTarget {
  serverUrl: string;
  token: string | null;
  sessionId: string | null;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Command errors arrive as plain strings; anything else is described as well as it can be.
function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  const message = (err as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(err);
}

// A 2-D context per canvas, fetched once; the element can change between renders.
class ContextCache {
  private canvas: HTMLCanvasElement | null = null;
  private ctx: CanvasRenderingContext2D | null = null;

  constructor(private readonly options?: CanvasRenderingContext2DSettings) {}

  get(canvas: HTMLCanvasElement | null): CanvasRenderingContext2D | null {
    if (canvas !== this.canvas) {
      this.canvas = canvas;
      this.ctx = canvas ? canvas.getContext("2d", this.options) : null;
    }
    return this.ctx;
  }
}

export class StreamSession {
  // The pump goes on while this is set; it is tested before each get_frame only.
  running = false;
  readonly cursor: CursorOverlay;

  private status = "Connecting...";
  private readonly stats: StatsWindow;
  private statsTimer: ReturnType<typeof setInterval> | null = null;
  private decoder: VideoDecoder | null = null;
  private audio: AudioPlayer | null = null;
  private muted = false;
  private pictures = 0;
  private chunkTimestamp = 0;
  // At most one picture is drawn per display frame; a newer one that comes before the next
  // frame replaces the one waiting (see onPicture).
  private drawnThisFrame = false;
  private waitingPicture: VideoFrame | null = null;
  private readonly videoContext = new ContextCache({ alpha: false });
  private readonly cursorContext = new ContextCache();
  private readonly gop = new GopBuffer();
  private recorder: Mp4Recorder | null = null;
  private closed = false;

  constructor(
    private readonly surfaces: Surfaces,
    private readonly events: SessionEvents,
  ) {
    // The first statistics window begins with the screen, not with the stream.
    this.stats = new StatsWindow(performance.now());
    this.cursor = new CursorOverlay(() => this.cursorContext.get(this.surfaces.cursor()));
  }

  open(target: StreamTarget): void {
    this.openDecoder();
    this.openAudio();
    if (target.sessionId && target.token) {
      this.running = true;
      this.setStatus("Starting stream...");
      void this.pump(target.serverUrl, target.token, target.sessionId);
      this.statsTimer = setInterval(this.pollRemoteStats, STATS_POLL_MS);
    }
  }

  // Leaving the screen. A start_stream still pending is ended by this stop_stream: the backend
  // closes a connection that a stop overtook.
  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.running = false;
    if (this.statsTimer !== null) clearInterval(this.statsTimer);
    this.statsTimer = null;
    this.stopStream();
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
    this.waitingPicture?.close();
    this.waitingPicture = null;
    this.audio?.close().catch(() => {});
    // A recording running when the screen goes is saved, not lost.
    if (this.recorder) void this.stopRecording();
  }

  // "Disconnect": the pump stops and the stream ends before the screen is left.
  disconnect(): void {
    this.running = false;
    this.stopStream();
  }

  setMuted(muted: boolean): void {
    this.muted = muted;
    if (this.audio) this.audio.muted = muted;
  }

  get recording(): boolean {
    return this.recorder !== null;
  }

  private stopStream(): void {
    apiStopStream().catch((err) => console.error("Stop stream error:", err));
  }

  private setStatus(text: string): void {
    if (text === this.status) return;
    this.status = text;
    this.events.status(text);
  }

  private openDecoder(): void {
    if (typeof VideoDecoder === "undefined") {
      this.setStatus("WebCodecs not supported");
      return;
    }
    const decoder = new VideoDecoder({
      output: (picture) => this.onPicture(picture),
      error: (err) => this.onDecoderError(err),
    });
    this.decoder = decoder;
    try {
      // No description: the data is an Annex B byte stream with its parameter sets in band.
      decoder.configure({ codec: H264_CODEC, optimizeForLatency: true });
    } catch (err) {
      this.onDecoderError(err);
      return;
    }
    this.setStatus("Decoder ready");
  }

  private openAudio(): void {
    if (typeof AudioContext === "undefined") return;
    try {
      this.audio = new AudioPlayer(new AudioContext({ sampleRate: OUTPUT_SAMPLE_RATE }));
      this.audio.muted = this.muted;
    } catch (err) {
      console.error("Audio error:", err);
    }
  }

  private async pump(serverUrl: string, token: string, sessionId: string): Promise<void> {
    try {
      await apiStartStream(serverUrl, token, sessionId);
    } catch (err) {
      this.setStatus(`Stream error: ${errorText(err)}`);
      return;
    }
    this.setStatus("Stream connected");
    while (this.running) {
      try {
        const text = await apiGetFrame();
        if (!text) {
          this.setStatus("Stream ended");
          return;
        }
        this.handle(decodeBase64(text));
      } catch (err) {
        console.error("Poll error:", err);
        await pause(RETRY_PAUSE_MS);
      }
    }
  }

  private handle(message: Uint8Array): void {
    if (message.length === 0) return;
    const now = performance.now();
    const rates = this.stats.count(message.length, now);
    if (rates) this.events.rates(rates);
    switch (message[0]) {
      case MSG_VIDEO:
        this.onVideo(message, now);
        break;
      case MSG_AUDIO:
        this.audio?.play(message);
        break;
      case MSG_CURSOR:
        this.cursor.update(message);
        break;
    }
  }

  private onVideo(message: Uint8Array, now: number): void {
    if (this.pictures === 0) this.setStatus("Receiving frames");
    if (message.length <= VIDEO_HEADER) return;
    const key = isKeyFrame(message);
    const payload = message.subarray(VIDEO_HEADER);

    const unit: AccessUnit = { data: payload, key, at: now };
    this.gop.push(unit);
    this.recorder?.add(unit);

    const decoder = this.decoder;
    if (!decoder || decoder.state === "closed") return;
    this.chunkTimestamp += CHUNK_STEP_US;
    try {
      // The chunk takes its own copy of the payload.
      decoder.decode(new EncodedVideoChunk({ type: key ? "key" : "delta", timestamp: this.chunkTimestamp, data: payload }));
    } catch (err) {
      console.error("Decode error:", err);
    }
  }

  // Drawing a large picture costs far more than decoding it. Drawing every picture the moment
  // it comes would, whenever the page falls behind, queue decoded pictures without bound and
  // leave the screen seconds behind the remote machine. So the first picture after a quiet
  // display frame is drawn at once, and within one display frame only the newest is kept;
  // the ones it replaces are released undrawn.
  private onPicture(picture: VideoFrame): void {
    this.pictures += 1;
    if (this.pictures % FRAME_COUNT_EVERY === 0) this.events.frameCount(this.pictures);
    if (this.drawnThisFrame) {
      this.waitingPicture?.close();
      this.waitingPicture = picture;
      return;
    }
    this.draw(picture);
  }

  private readonly onDisplayFrame = (): void => {
    this.drawnThisFrame = false;
    const picture = this.waitingPicture;
    this.waitingPicture = null;
    if (picture && !this.closed) this.draw(picture);
    else picture?.close();
  };

  private draw(picture: VideoFrame): void {
    this.drawnThisFrame = true;
    requestAnimationFrame(this.onDisplayFrame);
    let resized = false;
    try {
      const canvas = this.surfaces.video();
      if (!canvas) return;
      const width = picture.displayWidth;
      const height = picture.displayHeight;
      if (canvas.width !== width || canvas.height !== height) {
        resized = true;
        canvas.width = width;
        canvas.height = height;
        const overlay = this.surfaces.cursor();
        if (overlay) {
          overlay.width = width;
          overlay.height = height;
        }
      }
      this.videoContext.get(canvas)?.drawImage(picture, 0, 0);
    } finally {
      picture.close();
    }
    // The overlay keeps its pixels between pictures; only a new bitmap size clears it.
    if (resized) this.cursor.redraw();
  }

  private onDecoderError(err: unknown): void {
    console.error("Decoder error:", err);
    this.setStatus(`Decoder error: ${errorText(err)}`);
    // The engine closes a failed decoder itself; make sure of it, video stops for good.
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
  }

  private readonly pollRemoteStats = (): void => {
    apiGetRemoteStats().then(
      (stats) => {
        if (stats) this.events.remoteStats(stats);
      },
      () => {},
    );
  };

  // Starts a recording at once from the last key frame, or stops and saves the running one.
  async toggleRecording(): Promise<void> {
    if (this.recorder) return this.stopRecording();
    if (!this.surfaces.video() || this.closed) return;
    let recorder: Mp4Recorder | null = null;
    try {
      recorder = new Mp4Recorder();
      for (const unit of this.gop.snapshot()) recorder.add(unit);
      // Units that arrive while the file is being set up are fed as well.
      this.recorder = recorder;
      await recorder.settled();
    } catch (err) {
      console.error("Recording error:", err);
      if (this.recorder === recorder) this.recorder = null;
      recorder?.cancel().catch(() => {});
      return;
    }
    if (this.recorder === recorder) this.events.recording(true);
  }

  private async stopRecording(): Promise<void> {
    const recorder = this.recorder;
    if (!recorder) return;
    this.recorder = null;
    const name = recordingFileName(new Date());
    try {
      const bytes = await recorder.finish();
      saveFile(bytes, name, RECORDING_TYPE);
    } catch (err) {
      console.error("Recording error:", err);
    } finally {
      this.events.recording(false);
    }
  }
}
