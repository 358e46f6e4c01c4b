// Exchanges clipboard text with the remote machine, on request only: the local text goes out
// first, then whatever the remote machine last sent comes in.
import { apiGetRemoteClipboard, apiSendClipboard } from "../lib/host-api";

export interface TextClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

// Each step waits for the one before; a failure skips the rest.
export async function syncClipboard(clipboard: TextClipboard | undefined = navigator.clipboard): Promise<void> {
  try {
    if (!clipboard) throw new Error("clipboard not available");
    const local = await clipboard.readText();
    if (local) await apiSendClipboard(local);
    const remote = await apiGetRemoteClipboard();
    if (typeof remote === "string" && remote !== "") await clipboard.writeText(remote);
  } catch (err) {
    console.error("Clipboard sync error:", err);
  }
}
