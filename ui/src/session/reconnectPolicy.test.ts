import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LIVE,
  MAX_ATTEMPTS,
  RECONNECT_SPAN_MS,
  nextReconnectState,
  reconnectDelay,
  reconnectShown,
  type ReconnectEvent,
  type ReconnectState,
} from "./reconnectPolicy";
import { Reconnector } from "./reconnector";

const waiting = (attempt: number): ReconnectState => ({ phase: "waiting", attempt });
const attempting = (attempt: number): ReconnectState => ({ phase: "attempting", attempt });
const resuming = (attempt: number): ReconnectState => ({ phase: "resuming", attempt });
const GAVE_UP: ReconnectState = { phase: "gaveUp" };
const CANCELLED: ReconnectState = { phase: "cancelled" };

describe("reconnect schedule", () => {
  it("backs off 1, 2, 4, 8 s, then every 15 s", () => {
    expect([1, 2, 3, 4, 5, 6, 11].map(reconnectDelay)).toEqual([1000, 2000, 4000, 8000, 15000, 15000, 15000]);
  });

  it("tries for at least two minutes, and no longer than one more wait", () => {
    let waited = 0;
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) waited += reconnectDelay(attempt);
    expect(waited).toBeGreaterThanOrEqual(RECONNECT_SPAN_MS);
    expect(waited - reconnectDelay(MAX_ATTEMPTS)).toBeLessThan(RECONNECT_SPAN_MS);
    expect(MAX_ATTEMPTS).toBe(11);
  });
});

describe("reconnect state machine", () => {
  const cases: { from: ReconnectState; event: ReconnectEvent; to: ReconnectState }[] = [
    { from: LIVE, event: "lost", to: waiting(1) },
    { from: waiting(1), event: "due", to: attempting(1) },
    { from: waiting(3), event: "now", to: attempting(3) },
    { from: attempting(1), event: "failed", to: waiting(2) },
    { from: attempting(MAX_ATTEMPTS - 1), event: "failed", to: waiting(MAX_ATTEMPTS) },
    { from: attempting(MAX_ATTEMPTS), event: "failed", to: GAVE_UP },
    { from: attempting(2), event: "connected", to: resuming(2) },
    { from: resuming(2), event: "picture", to: LIVE },
    // Lost again before a picture: the round goes on.
    { from: resuming(2), event: "lost", to: waiting(3) },
    { from: resuming(MAX_ATTEMPTS), event: "lost", to: GAVE_UP },
    // After giving up, the user starts a new round.
    { from: GAVE_UP, event: "now", to: attempting(1) },
    ...[LIVE, waiting(2), attempting(2), resuming(2), GAVE_UP].map((from) => ({ from, event: "cancel" as const, to: CANCELLED })),
  ];
  it.each(cases)("$from.phase $from.attempt + $event", ({ from, event, to }) => {
    expect(nextReconnectState(from, event)).toEqual(to);
  });

  // Events that change nothing give back the same state, so nothing is re-run.
  const unchanged: { from: ReconnectState; events: ReconnectEvent[] }[] = [
    { from: LIVE, events: ["due", "now", "failed", "connected", "picture"] },
    { from: waiting(2), events: ["lost", "failed", "connected", "picture"] },
    // One attempt at a time.
    { from: attempting(2), events: ["now", "due", "lost", "picture"] },
    { from: resuming(2), events: ["now", "due", "failed", "connected"] },
    { from: GAVE_UP, events: ["due", "lost", "failed", "connected", "picture"] },
    { from: CANCELLED, events: ["lost", "due", "now", "failed", "connected", "picture", "cancel"] },
  ];
  it.each(unchanged)("$from.phase ignores $events", ({ from, events }) => {
    for (const event of events) expect(nextReconnectState(from, event), event).toBe(from);
  });

  it("shows the overlay from the loss until the stream is back or the user ends it", () => {
    const shown = [LIVE, waiting(1), attempting(1), resuming(1), GAVE_UP, CANCELLED].map(reconnectShown);
    expect(shown).toEqual([false, true, true, true, true, false]);
  });
});

describe("reconnector", () => {
  afterEach(() => vi.useRealTimers());

  // An attempt hook whose outcomes the test decides, one call at a time.
  function script() {
    const outcomes: ((connected: boolean) => void)[] = [];
    const states: ReconnectState[] = [];
    const reconnector = new Reconnector({
      attempt: () => new Promise<boolean>((resolve) => outcomes.push(resolve)),
      changed: (state) => states.push(state),
    });
    return { reconnector, outcomes, states };
  }
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it("waits the schedule between attempts and gives up after the last", async () => {
    vi.useFakeTimers();
    const { reconnector, outcomes } = script();
    reconnector.send("lost");
    for (let attempt = 1; attempt <= MAX_ATTEMPTS; attempt++) {
      await vi.advanceTimersByTimeAsync(reconnectDelay(attempt) - 1);
      expect(outcomes).toHaveLength(attempt - 1);
      await vi.advanceTimersByTimeAsync(1);
      expect(outcomes).toHaveLength(attempt);
      outcomes[attempt - 1](false);
      await settle();
    }
    expect(reconnector.state).toEqual(GAVE_UP);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(outcomes).toHaveLength(MAX_ATTEMPTS);
  });

  it("runs one attempt at a time, and an attempt asked for at once replaces the wait", async () => {
    vi.useFakeTimers();
    const { reconnector, outcomes } = script();
    reconnector.send("lost");
    reconnector.send("now");
    reconnector.send("now");
    expect(outcomes).toHaveLength(1);
    // The wait it replaced does not start a second attempt.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(outcomes).toHaveLength(1);
    outcomes[0](true);
    await settle();
    expect(reconnector.state).toEqual(resuming(1));
  });

  it("cancelling stops the waits and ignores the outcome of a running attempt", async () => {
    vi.useFakeTimers();
    const { reconnector, outcomes, states } = script();
    reconnector.send("lost");
    await vi.advanceTimersByTimeAsync(1000);
    reconnector.send("cancel");
    outcomes[0](true);
    await settle();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(outcomes).toHaveLength(1);
    expect(states.at(-1)).toEqual(CANCELLED);
    expect(reconnector.state).toEqual(CANCELLED);
  });
});
