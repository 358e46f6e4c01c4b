// Pulls stream messages from the backend, one get_frame at a time, and hands each over decoded
// from base64. A failed step is logged and retried after a short pause; an empty answer ends it.
import { apiGetFrame, apiStartStream, apiStopStream } from "../lib/host-api";
import { errorText } from "../lib/errorText";
import { decodeBase64 } from "./base64";

export const RETRY_PAUSE_MS = 100;

export interface StreamTarget {
  serverUrl: string;
  token: string | null;
  sessionId: string | null;
}

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class StreamPump {
  // The pump goes on while this is set; it is tested before each get_frame only.
  running = false;

  constructor(
    private readonly deliver: (message: Uint8Array) => void,
    private readonly status: (text: string) => void,
  ) {}

  async run(serverUrl: string, token: string, sessionId: string): Promise<void> {
    this.running = true;
    try {
      await apiStartStream(serverUrl, token, sessionId);
    } catch (err) {
      this.status(`Stream error: ${errorText(err)}`);
      return;
    }
    this.status("Stream connected");
    while (this.running) {
      try {
        const text = await apiGetFrame();
        if (!text) {
          this.status("Stream ended");
          return;
        }
        // A handler that throws counts as a failed step.
        this.deliver(decodeBase64(text));
      } catch (err) {
        console.error("Poll error:", err);
        await pause(RETRY_PAUSE_MS);
      }
    }
  }

  // A start_stream still pending is ended by this stop_stream too: the backend closes a
  // connection that a stop overtook.
  stop(): void {
    this.running = false;
    apiStopStream().catch((err) => console.error("Stop stream error:", err));
  }
}
