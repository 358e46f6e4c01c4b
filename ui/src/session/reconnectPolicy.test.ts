import { afterEach, describe, expect, it, vi } from "vitest";
import {
  LIVE,
  MAX_ATTEMPTS,
  RECONNECT_SPAN_MS,
  nextReconnectState,
  reconnectDelay,
  reconnectShown,
  refusesSession,
  type ReconnectEvent,
  type ReconnectState,
  type StreamEnding,
} from "./reconnectPolicy";
import { Reconnector, type AttemptOutcome } from "./reconnector";

// `fresh`: a new session is asked for (waiting, attempting) or was just made (resuming).
const waiting = (attempt: number, fresh = false): ReconnectState => ({ phase: "waiting", attempt, newSession: fresh });
const attempting = (attempt: number, fresh = false): ReconnectState => ({ phase: "attempting", attempt, newSession: fresh });
const resuming = (attempt: number, fresh = false): ReconnectState => ({ phase: "resuming", attempt, newSession: fresh });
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

describe("refusal of a session", () => {
  // What the backend says when the relay answers the upgrade with an HTTP error.
  const declined = (status: number) =>
    `WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP ${status})`;
  const cases: { ending: StreamEnding; refused: boolean; why: string }[] = [
    { ending: { kind: "ended", messages: 0 }, refused: true, why: "ended before its first message" },
    { ending: { kind: "notStarted", error: declined(404) }, refused: true, why: "HTTP 404 at the upgrade" },
    { ending: { kind: "notStarted", error: declined(503) }, refused: true, why: "HTTP 503 at the upgrade" },
    { ending: { kind: "ended", messages: 1 }, refused: false, why: "ended after a message" },
    { ending: { kind: "ended", messages: 900 }, refused: false, why: "a normal loss after pictures" },
    { ending: { kind: "notStarted", error: "WebSocket connection failed: Connection refused" }, refused: false, why: "relay out of reach" },
    { ending: { kind: "notStarted", error: "WebSocket connection failed: Connection timed out" }, refused: false, why: "timed out" },
    // The expired sign-in has its own way out; a new session would be refused as well.
    { ending: { kind: "notStarted", error: "WebSocket connection failed: Unauthorized (401)" }, refused: false, why: "HTTP 401" },
  ];
  it.each(cases)("$why: $refused", ({ ending, refused }) => {
    expect(refusesSession(ending)).toBe(refused);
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
    // A refused id is replaced at once, with no wait.
    { from: LIVE, event: "refused", to: attempting(1, true) },
    { from: resuming(2), event: "refused", to: attempting(3, true) },
    { from: resuming(MAX_ATTEMPTS), event: "refused", to: GAVE_UP },
    { from: attempting(3, true), event: "created", to: resuming(3, true) },
    { from: attempting(3), event: "created", to: resuming(3, true) },
    // A session just made and refused as well: the next one waits its turn.
    { from: resuming(3, true), event: "refused", to: waiting(4, true) },
    { from: attempting(3, true), event: "failed", to: waiting(4, true) },
    { from: waiting(4, true), event: "due", to: attempting(4, true) },
    { from: resuming(3, true), event: "lost", to: waiting(4) },
    { from: resuming(3, true), event: "picture", to: LIVE },
    ...[LIVE, waiting(2), attempting(2), resuming(2), GAVE_UP].map((from) => ({ from, event: "cancel" as const, to: CANCELLED })),
  ];
  it.each(cases)("$from.phase $from.attempt + $event", ({ from, event, to }) => {
    expect(nextReconnectState(from, event)).toEqual(to);
  });

  // Events that change nothing give back the same state, so nothing is re-run.
  const unchanged: { from: ReconnectState; events: ReconnectEvent[] }[] = [
    { from: LIVE, events: ["due", "now", "failed", "connected", "created", "picture"] },
    { from: waiting(2), events: ["lost", "refused", "failed", "connected", "created", "picture"] },
    // One attempt at a time.
    { from: attempting(2), events: ["now", "due", "lost", "refused", "picture"] },
    { from: resuming(2), events: ["now", "due", "failed", "connected", "created"] },
    { from: GAVE_UP, events: ["due", "lost", "refused", "failed", "connected", "created", "picture"] },
    { from: CANCELLED, events: ["lost", "refused", "due", "now", "failed", "connected", "created", "picture", "cancel"] },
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
    const outcomes: ((outcome: AttemptOutcome) => void)[] = [];
    const asked: boolean[] = [];
    const states: ReconnectState[] = [];
    const reconnector = new Reconnector({
      attempt: (newSession) => {
        asked.push(newSession);
        return new Promise<AttemptOutcome>((resolve) => outcomes.push(resolve));
      },
      changed: (state) => states.push(state),
    });
    return { reconnector, outcomes, asked, states };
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
      outcomes[attempt - 1]("failed");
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
    outcomes[0]("connected");
    await settle();
    expect(reconnector.state).toEqual(resuming(1));
  });

  it("a refused session is replaced at once, and a refused replacement waits", async () => {
    vi.useFakeTimers();
    const { reconnector, outcomes, asked } = script();
    reconnector.send("refused");
    expect(asked).toEqual([true]);
    outcomes[0]("created");
    await settle();
    reconnector.send("refused");
    expect(asked).toEqual([true]);
    await vi.advanceTimersByTimeAsync(reconnectDelay(2));
    expect(asked).toEqual([true, true]);
  });

  it("cancelling stops the waits and ignores the outcome of a running attempt", async () => {
    vi.useFakeTimers();
    const { reconnector, outcomes, states } = script();
    reconnector.send("lost");
    await vi.advanceTimersByTimeAsync(1000);
    reconnector.send("cancel");
    outcomes[0]("connected");
    await settle();
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(outcomes).toHaveLength(1);
    expect(states.at(-1)).toEqual(CANCELLED);
    expect(reconnector.state).toEqual(CANCELLED);
  });
});
