// Hands each stream message to the handler of its type, after telling the figures of it. Types
// without a handler are counted and dropped.
export type MessageHandler = (message: Uint8Array, now: number) => void;

export class MessageDispatch {
  private readonly handlers: (MessageHandler | undefined)[] = [];
  // When the last message came (performance.now()); 0 before the first.
  lastAt = 0;

  // counted: every message's length and arrival time (performance.now()).
  constructor(private readonly counted: (byteLength: number, now: number) => void) {}

  on(type: number, handler: MessageHandler): this {
    this.handlers[type] = handler;
    return this;
  }

  readonly handle = (message: Uint8Array): void => {
    if (message.length === 0) return;
    const now = performance.now();
    this.lastAt = now;
    this.counted(message.length, now);
    this.handlers[message[0]]?.(message, now);
  };
}
