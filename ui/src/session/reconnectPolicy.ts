// When and how often a lost stream is tried again, as a pure state machine: the session engine
// feeds it events and acts on the state it returns.
import { upgradeRefusal } from "../lib/failures";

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

// `newSession`: waiting and attempting: the attempt asks for a new session to the same machine
// instead of joining the old one again; resuming: the session joined is one just made.
export type ReconnectState =
  // Streaming, or the first connection still being made.
  | { phase: "live" }
  // The stream was lost; attempt `attempt` comes after its wait.
  | { phase: "waiting"; attempt: number; newSession: boolean }
  | { phase: "attempting"; attempt: number; newSession: boolean }
  // Attempt `attempt` connected; the stream counts as back at its first picture.
  | { phase: "resuming"; attempt: number; newSession: boolean }
  | { phase: "gaveUp" }
  // The user ended the session; nothing is tried any more.
  | { phase: "cancelled" };

export type ReconnectEvent =
  | "lost" // the stream ended without the user asking
  | "refused" // the relay no longer knows the session (see `refusesSession`)
  | "due" // the wait is over
  | "now" // the user asked for an attempt at once
  | "failed" // the attempt did not connect
  | "connected" // the attempt joined the session again
  | "created" // the attempt made a new session and joined it
  | "picture"
  | "cancel";

export const LIVE: ReconnectState = { phase: "live" };

// How a stream came to its end, as far as the choice of session goes.
export type StreamEnding =
  // It was running and ended after `messages` messages had reached the page.
  | { kind: "ended"; messages: number }
  // start_stream failed with this text.
  | { kind: "notStarted"; error: string };

// A relay that has forgotten a session either refuses the upgrade with an HTTP error or takes
// it and closes before sending anything: either way that id is no use any more, and waiting
// to try it again only delays the new session that is needed.
export function refusesSession(ending: StreamEnding): boolean {
  return ending.kind === "ended" ? ending.messages === 0 : upgradeRefusal(ending.error) !== null;
}

// The state after `event`; the very same object when the event changes nothing.
export function nextReconnectState(state: ReconnectState, event: ReconnectEvent): ReconnectState {
  if (state.phase === "cancelled") return state;
  if (event === "cancel") return { phase: "cancelled" };
  const waiting = (attempt: number, newSession: boolean): ReconnectState =>
    attempt <= MAX_ATTEMPTS ? { phase: "waiting", attempt, newSession } : { phase: "gaveUp" };
  switch (state.phase) {
    case "live":
      if (event === "refused") return { phase: "attempting", attempt: 1, newSession: true };
      return event === "lost" ? waiting(1, false) : state;
    case "waiting":
      return event === "due" || event === "now" ? { ...state, phase: "attempting" } : state;
    case "attempting":
      if (event === "connected" || event === "created") {
        return { phase: "resuming", attempt: state.attempt, newSession: event === "created" };
      }
      return event === "failed" ? waiting(state.attempt + 1, state.newSession) : state;
    case "resuming":
      if (event === "picture") return LIVE;
      // Refused an id it had just given: the next new session waits its turn, so a relay
      // that refuses everything is not asked in a tight loop.
      if (event === "refused" && state.newSession) return waiting(state.attempt + 1, true);
      if (event === "refused") {
        return state.attempt < MAX_ATTEMPTS
          ? { phase: "attempting", attempt: state.attempt + 1, newSession: true }
          : { phase: "gaveUp" };
      }
      // Lost again before a picture: the round goes on rather than starting over.
      return event === "lost" ? waiting(state.attempt + 1, false) : state;
    case "gaveUp":
      return event === "now" ? { phase: "attempting", attempt: 1, newSession: false } : state;
  }
}

// Whether the screen shows the connection-lost overlay.
export const reconnectShown = (state: ReconnectState): boolean => state.phase !== "live" && state.phase !== "cancelled";
