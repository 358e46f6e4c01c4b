import { describe, expect, it } from "vitest";
import { QUIET_FIGURES_MS, SILENCE_CHECK_MS, WAITING_NOTICE_MS, figuresStale, waitingFor, type Silence, type Waiting } from "./silence";

describe("a quiet stream", () => {
  const cases: { why: string; silence: Silence; waiting: Waiting; stale: boolean }[] = [
    { why: "streaming", silence: { quietMs: 30, streamMs: 60_000, pictured: true }, waiting: null, stale: false },
    { why: "a pause under the figures' limit", silence: { quietMs: 1499, streamMs: 60_000, pictured: true }, waiting: null, stale: false },
    { why: "quiet long enough to zero the figures", silence: { quietMs: 1500, streamMs: 60_000, pictured: true }, waiting: null, stale: true },
    { why: "silent for 2 s", silence: { quietMs: 2000, streamMs: 60_000, pictured: true }, waiting: "remote", stale: true },
    { why: "silent for 14 s", silence: { quietMs: 14_000, streamMs: 60_000, pictured: true }, waiting: "remote", stale: true },
    { why: "just started", silence: { quietMs: 100, streamMs: 1999, pictured: false }, waiting: null, stale: false },
    { why: "messages but no picture for 2 s", silence: { quietMs: 20, streamMs: 2000, pictured: false }, waiting: "video", stale: false },
    { why: "nothing at all since the start", silence: { quietMs: 2500, streamMs: 2500, pictured: false }, waiting: "remote", stale: true },
  ];
  it.each(cases)("$why", ({ silence, waiting, stale }) => {
    expect(waitingFor(silence)).toBe(waiting);
    expect(figuresStale(silence)).toBe(stale);
  });

  it("zeroes the figures within 2 s of the last message, checking as often as it does", () => {
    expect(QUIET_FIGURES_MS + SILENCE_CHECK_MS).toBeLessThanOrEqual(WAITING_NOTICE_MS);
  });
});
