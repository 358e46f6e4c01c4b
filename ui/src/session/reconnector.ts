// Runs the reconnect state machine: the waits between attempts, one attempt at a time.
import { LIVE, nextReconnectState, reconnectDelay, type ReconnectEvent, type ReconnectState } from "./reconnectPolicy";

export interface ReconnectHooks {
  // One attempt; true once the stream runs again. It must not throw.
  attempt(): Promise<boolean>;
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

  private async run(attempt: ReconnectState): Promise<void> {
    const connected = await this.hooks.attempt();
    // Cancelled meanwhile: the outcome is of no interest.
    if (this.current === attempt) this.send(connected ? "connected" : "failed");
  }
}
