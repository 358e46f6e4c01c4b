// Exchanges clipboard text with the remote machine, on request only: the local text goes out
// first, then whatever the remote machine last sent comes in.
import { apiGetRemoteClipboard } from "../lib/host-api";
import { inputChannel } from "../lib/inputChannel";
import { errorText } from "../lib/errorText";

export interface TextClipboard {
  readText(): Promise<string>;
  writeText(text: string): Promise<void>;
}

export type ClipboardOutcome = { sent: number; received: number } | { failure: string };

const segmenter = typeof Intl !== "undefined" && "Segmenter" in Intl ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;

// Characters as the user sees them: an emoji with its modifiers or a letter with its accents is one.
export function visibleLength(text: string): number {
  if (!segmenter) return Array.from(text).length;
  let n = 0;
  for (const _ of segmenter.segment(text)) n++;
  return n;
}

const characters = (n: number) => `${n} ${n === 1 ? "character" : "characters"}`;

export function clipboardNotice(outcome: ClipboardOutcome): { text: string; detail?: string } {
  if ("failure" in outcome) return { text: "The clipboards could not be exchanged", detail: outcome.failure };
  return { text: `Sent ${characters(outcome.sent)}, received ${outcome.received}` };
}

// Each step waits for the one before; a failure skips the rest.
export async function syncClipboard(clipboard: TextClipboard | undefined = navigator.clipboard): Promise<ClipboardOutcome> {
  try {
    if (!clipboard) throw new Error("clipboard not available");
    const local = await clipboard.readText();
    if (local) await inputChannel.sendClipboard(local);
    const remote = await apiGetRemoteClipboard();
    const received = typeof remote === "string" ? remote : "";
    if (received !== "") await clipboard.writeText(received);
    return { sent: visibleLength(local), received: visibleLength(received) };
  } catch (err) {
    console.error("Clipboard sync error:", err);
    return { failure: errorText(err) };
  }
}
