// Runs the reconnect state machine: the waits between attempts, one attempt at a time.
import { LIVE, nextReconnectState, reconnectDelay, type ReconnectEvent, type ReconnectState } from "./reconnectPolicy";

// How an attempt ended: "connected" joined the same session again, "created" a new one.
export type AttemptOutcome = "connected" | "created" | "failed";

export interface ReconnectHooks {
  // One attempt, asking for a new session when `newSession`. It must not throw.
  attempt(newSession: boolean): Promise<AttemptOutcome>;
  changed(state: ReconnectState): void;
}

export class Reconnector {
  private current: ReconnectState = LIVE;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly hooks: ReconnectHooks) {}

  get state(): ReconnectState {
    return this.current;
  }

  send(event: ReconnectEvent): void {
    const next = nextReconnectState(this.current, event);
    if (next === this.current) return;
    this.current = next;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.hooks.changed(next);
    if (next.phase === "waiting") this.timer = setTimeout(() => this.send("due"), reconnectDelay(next.attempt));
    else if (next.phase === "attempting") void this.run(next);
  }

  private async run(attempt: ReconnectState & { phase: "attempting" }): Promise<void> {
    const outcome = await this.hooks.attempt(attempt.newSession);
    // Cancelled meanwhile: the outcome is of no interest.
    if (this.current === attempt) this.send(outcome);
  }
}
