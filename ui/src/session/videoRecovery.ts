// When the screen may say video is back after a loss, as a pure state machine: the session
// engine feeds it events about the units it decodes and the pictures that come back, and acts
// on the state it returns.

// Access units carry increasing serial numbers to the decoder and back with their pictures.
export interface VideoRecovery {
  // A picture of this unit or a later one says video is back; null while nothing is awaited.
  // Pictures of earlier units may still come meanwhile, late, and must not say it.
  backFrom: number | null;
  // References were lost: video is back only after the next key frame goes to the decoder.
  awaitingKey: boolean;
}

export type RecoveryEvent =
  // A gap in the references: the picture stands still until the next key frame.
  | { kind: "gap" }
  // A key frame goes to the decoder as unit `unit`.
  | { kind: "key"; unit: number }
  // The decoder was replaced after a failure, or a lost stream was joined again; `unit` is the
  // first unit sent after it.
  | { kind: "restart"; unit: number }
  // A picture of unit `unit` came out of the decoder.
  | { kind: "picture"; unit: number };

export const FLOWING: VideoRecovery = { backFrom: null, awaitingKey: false };

// The state after `event`; the very same object when the event changes nothing.
export function nextVideoRecovery(state: VideoRecovery, event: RecoveryEvent): VideoRecovery {
  switch (event.kind) {
    case "gap":
      return state.awaitingKey ? state : { ...state, awaitingKey: true };
    case "key":
      return state.awaitingKey ? { backFrom: event.unit, awaitingKey: false } : state;
    case "restart":
      return { ...state, backFrom: event.unit };
    case "picture":
      return state.backFrom !== null && event.unit >= state.backFrom ? { ...state, backFrom: null } : state;
  }
}

// Whether the screen still waits to say video is back.
export const waitingForVideo = (state: VideoRecovery): boolean => state.backFrom !== null || state.awaitingKey;

// Whether this picture is the one that says video is back.
export const videoCameBack = (before: VideoRecovery, after: VideoRecovery): boolean =>
  before.backFrom !== null && after.backFrom === null;
