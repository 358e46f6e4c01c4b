// When and how often a lost stream is tried again, as a pure state machine: the session engine
// feeds it events and acts on the state it returns.

// Waits before the first attempts; every later one waits the steady delay.
const FIRST_DELAYS_MS = [1000, 2000, 4000, 8000];
export const STEADY_DELAY_MS = 15000;
// Attempts go on until their waits add up to this; then the screen gives up and leaves it to the user.
export const RECONNECT_SPAN_MS = 120_000;

// The wait before attempt `attempt` (the first is 1).
export function reconnectDelay(attempt: number): number {
  return FIRST_DELAYS_MS[attempt - 1] ?? STEADY_DELAY_MS;
}

function attemptsInSpan(): number {
  let attempts = 0;
  for (let waited = 0; waited < RECONNECT_SPAN_MS; ) waited += reconnectDelay(++attempts);
  return attempts;
}

export const MAX_ATTEMPTS = attemptsInSpan();

export type ReconnectState =
  // Streaming, or the first connection still being made.
  | { phase: "live" }
  // The stream was lost; attempt `attempt` comes after its wait.
  | { phase: "waiting"; attempt: number }
  | { phase: "attempting"; attempt: number }
  // Attempt `attempt` connected; the stream counts as back at its first picture.
  | { phase: "resuming"; attempt: number }
  | { phase: "gaveUp" }
  // The user ended the session; nothing is tried any more.
  | { phase: "cancelled" };

export type ReconnectEvent =
  | "lost" // the stream ended without the user asking
  | "due" // the wait is over
  | "now" // the user asked for an attempt at once
  | "failed" // the attempt did not connect
  | "connected"
  | "picture"
  | "cancel";

export const LIVE: ReconnectState = { phase: "live" };

// The state after `event`; the very same object when the event changes nothing.
export function nextReconnectState(state: ReconnectState, event: ReconnectEvent): ReconnectState {
  if (state.phase === "cancelled") return state;
  if (event === "cancel") return { phase: "cancelled" };
  const after = (attempt: number): ReconnectState =>
    attempt < MAX_ATTEMPTS ? { phase: "waiting", attempt: attempt + 1 } : { phase: "gaveUp" };
  switch (state.phase) {
    case "live":
      return event === "lost" ? { phase: "waiting", attempt: 1 } : state;
    case "waiting":
      return event === "due" || event === "now" ? { phase: "attempting", attempt: state.attempt } : state;
    case "attempting":
      if (event === "connected") return { phase: "resuming", attempt: state.attempt };
      return event === "failed" ? after(state.attempt) : state;
    case "resuming":
      if (event === "picture") return LIVE;
      // Lost again before a picture: the round goes on rather than starting over.
      return event === "lost" ? after(state.attempt) : state;
    case "gaveUp":
      return event === "now" ? { phase: "attempting", attempt: 1 } : state;
  }
}

// Whether the screen shows the connection-lost overlay.
export const reconnectShown = (state: ReconnectState): boolean => state.phase !== "live" && state.phase !== "cancelled";
