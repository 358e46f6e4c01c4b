// The H.264 decoder of the session: one chunk per access unit, on a steady synthetic clock;
// decoded pictures go to the picture handler. A decoder that fails stays closed.
import { errorText } from "../lib/errorText";
import { H264_CODEC } from "./h264";

// Thirty chunks a second, whatever the real timing; nothing reads the timestamps back.
const CHUNK_STEP_US = 33333;

export class VideoDecode {
  private decoder: VideoDecoder | null = null;
  private chunkTimestamp = 0;

  constructor(
    private readonly onPicture: (picture: VideoFrame) => void,
    private readonly status: (text: string) => void,
  ) {}

  open(): void {
    if (typeof VideoDecoder === "undefined") {
      this.status("WebCodecs not supported");
      return;
    }
    const decoder = new VideoDecoder({
      output: this.onPicture,
      error: (err) => this.onError(err),
    });
    this.decoder = decoder;
    try {
      // No description: the data is an Annex B byte stream with its parameter sets in band.
      decoder.configure({ codec: H264_CODEC, optimizeForLatency: true });
    } catch (err) {
      this.onError(err);
      return;
    }
    this.status("Decoder ready");
  }

  decode(payload: Uint8Array, key: boolean): void {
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

  close(): void {
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
  }

  private onError(err: unknown): void {
    console.error("Decoder error:", err);
    this.status(`Decoder error: ${errorText(err)}`);
    // The engine closes a failed decoder itself; make sure of it, video stops for good.
    this.close();
  }
}
