// A stream that has gone quiet is named as soon as it can be told from a pause: the reception
// figures drop to zero before the silence is two seconds old, and a notice says what is
// awaited, long before the connection's own idle limit gives up on it.

export const QUIET_FIGURES_MS = 1500;
export const WAITING_NOTICE_MS = 2000;
// How often the silence is looked at; the figures are zero by QUIET_FIGURES_MS plus this.
export const SILENCE_CHECK_MS = 250;

// "remote": nothing at all arrives; "video": messages arrive but no picture has been drawn
// since the stream began (its first key frame was lost, say).
export type Waiting = "remote" | "video" | null;

export const WAITING_TEXT: Record<Exclude<Waiting, null>, string> = {
  remote: "Waiting for the remote machine...",
  video: "Waiting for video...",
};

// What the screen says a quiet live stream waits for.
export interface WaitingState {
  for: Exclude<Waiting, null>;
  // How long the stream had been quiet when the notice came up.
  quietMs: number;
}

export interface Silence {
  // Since the last message, or since the stream began when none came yet.
  quietMs: number;
  // Since the stream began.
  streamMs: number;
  // A picture was drawn since the stream began.
  pictured: boolean;
}

export function waitingFor({ quietMs, streamMs, pictured }: Silence): Waiting {
  if (quietMs >= WAITING_NOTICE_MS) return "remote";
  if (!pictured && streamMs >= WAITING_NOTICE_MS) return "video";
  return null;
}

export const figuresStale = ({ quietMs }: Silence): boolean => quietMs >= QUIET_FIGURES_MS;
