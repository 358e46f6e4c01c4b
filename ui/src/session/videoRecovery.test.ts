import { describe, expect, it } from "vitest";
import { FLOWING, nextVideoRecovery, videoCameBack, waitingForVideo, type RecoveryEvent, type VideoRecovery } from "./videoRecovery";

const backFrom = (unit: number, awaitingKey = false): VideoRecovery => ({ backFrom: unit, awaitingKey });
const AWAITING_KEY: VideoRecovery = { backFrom: null, awaitingKey: true };
const gap: RecoveryEvent = { kind: "gap" };
const key = (unit: number): RecoveryEvent => ({ kind: "key", unit });
const restart = (unit: number): RecoveryEvent => ({ kind: "restart", unit });
const picture = (unit: number): RecoveryEvent => ({ kind: "picture", unit });

describe("video recovery state machine", () => {
  const cases: { from: VideoRecovery; event: RecoveryEvent; to: VideoRecovery; back?: boolean; why: string }[] = [
    { from: FLOWING, event: picture(7), to: FLOWING, why: "pictures of a flowing stream say nothing" },
    { from: FLOWING, event: key(7), to: FLOWING, why: "a key frame with nothing lost says nothing" },
    // A decoder replaced, or a stream joined again: the next unit's picture says it.
    { from: FLOWING, event: restart(8), to: backFrom(8), why: "a restart waits for the next unit" },
    { from: backFrom(8), event: picture(7), to: backFrom(8), why: "a late picture of an earlier unit" },
    { from: backFrom(8), event: picture(8), to: FLOWING, back: true, why: "the first unit after the restart" },
    { from: backFrom(8), event: picture(12), to: FLOWING, back: true, why: "a later unit" },
    { from: backFrom(8), event: restart(10), to: backFrom(10), why: "a second restart moves the mark on" },
    // A gap in the references: only a key frame to the decoder ends the wait.
    { from: FLOWING, event: gap, to: AWAITING_KEY, why: "a gap waits for a key frame" },
    { from: AWAITING_KEY, event: gap, to: AWAITING_KEY, why: "a second gap changes nothing" },
    { from: AWAITING_KEY, event: picture(9), to: AWAITING_KEY, why: "pictures before the key frame" },
    { from: AWAITING_KEY, event: key(10), to: backFrom(10), why: "the key frame's picture will say it" },
    { from: AWAITING_KEY, event: restart(10), to: backFrom(10, true), why: "a restart while awaiting a key frame" },
    // Both at once: a picture past the restart mark says it, and the key frame sets it again.
    { from: backFrom(8, true), event: picture(8), to: AWAITING_KEY, back: true, why: "restart then gap, a picture past the mark" },
    { from: backFrom(8, true), event: key(11), to: backFrom(11), why: "restart then gap, the key frame" },
  ];
  it.each(cases)("$why", ({ from, event, to, back = false }) => {
    const next = nextVideoRecovery(from, event);
    expect(next).toEqual(to);
    expect(videoCameBack(from, next)).toBe(back);
  });

  it("returns the very same state when an event changes nothing", () => {
    const waiting = backFrom(8);
    expect(nextVideoRecovery(FLOWING, picture(3))).toBe(FLOWING);
    expect(nextVideoRecovery(FLOWING, key(3))).toBe(FLOWING);
    expect(nextVideoRecovery(AWAITING_KEY, gap)).toBe(AWAITING_KEY);
    expect(nextVideoRecovery(waiting, picture(7))).toBe(waiting);
  });

  it.each([
    [FLOWING, false],
    [backFrom(3), true],
    [AWAITING_KEY, true],
    [backFrom(3, true), true],
  ])("waits for video in %o: %s", (state, waiting) => {
    expect(waitingForVideo(state)).toBe(waiting);
  });
});
