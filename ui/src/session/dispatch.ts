// Hands each stream message to the handler of its type, after counting its bytes in the
// reception rates. Types without a handler are counted and dropped.
import { StatsWindow, type StreamRates } from "./statsWindow";

export type MessageHandler = (message: Uint8Array, now: number) => void;

export class MessageDispatch {
  private readonly handlers: (MessageHandler | undefined)[] = [];
  private readonly stats: StatsWindow;
  // When the last message came (performance.now()); 0 before the first.
  lastAt = 0;
  // Bytes of every message so far.
  bytes = 0;

  constructor(private readonly onRates: (rates: StreamRates) => void) {
    // The first statistics window begins with the screen, not with the stream.
    this.stats = new StatsWindow(performance.now());
  }

  // A decoded picture, for the rates.
  picture(): void {
    this.stats.picture();
  }

  on(type: number, handler: MessageHandler): this {
    this.handlers[type] = handler;
    return this;
  }

  readonly handle = (message: Uint8Array): void => {
    if (message.length === 0) return;
    const now = performance.now();
    this.lastAt = now;
    this.bytes += message.length;
    const rates = this.stats.count(message.length, now);
    if (rates) this.onRates(rates);
    this.handlers[message[0]]?.(message, now);
  };
}
