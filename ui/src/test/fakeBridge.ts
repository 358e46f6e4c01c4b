// A recording stand-in for the native bridge. It keeps every command call as the native side
// would see it (arguments after a JSON round trip, since the bridge carries JSON only) and
// answers each command from a script: a standing answer, one-off answers, or a held call that
// the test settles when it wants to.
import type { CredentialStore, HostBridge, SocketOffer, ShellFacility, ShellOp } from "../lib/host-bridge";

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer =
  | { kind: "resolve"; value: unknown }
  | { kind: "reject"; reason: unknown }
  | { kind: "compute"; fn: (args: Record<string, unknown>) => unknown };

export interface HeldCall<T = unknown> {
  /** Arguments of the call once it has been made; null before. */
  readonly args: Record<string, unknown> | null;
  /** Resolves when the page has made the call. */
  readonly made: Promise<Record<string, unknown>>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

export class FakeCredentials implements CredentialStore {
  token: string | null;
  /** Every write, in order: "set" or "remove". */
  readonly writes: Array<"set" | "remove"> = [];
  /** How many times get() was called. */
  reads = 0;
  private pendingGet: Promise<void> | null = null;

  constructor(token: string | null = null) {
    this.token = token;
  }

  /** Keeps get() waiting until the returned function is called. */
  holdGet(): () => void {
    let release!: () => void;
    this.pendingGet = new Promise<void>((resolve) => (release = resolve));
    return release;
  }

  async get(): Promise<string | null> {
    this.reads += 1;
    if (this.pendingGet) await this.pendingGet;
    return this.token;
  }

  async set(token: string): Promise<void> {
    this.writes.push("set");
    this.token = token;
  }

  async remove(): Promise<void> {
    this.writes.push("remove");
    this.token = null;
  }
}

export interface ShellCall {
  op: ShellOp;
  args: Record<string, unknown>;
}

/** The window's operations: every request is kept and answered null, unless told to refuse. */
export class FakeShell implements ShellFacility {
  readonly calls: ShellCall[] = [];
  inputSocket?: SocketOffer;
  streamSocket?: SocketOffer;
  private readonly refusals = new Map<string, unknown>();

  readonly request = (op: ShellOp, args: object): Promise<unknown> => {
    this.calls.push({ op, args: JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown> });
    if (this.refusals.has(op)) return Promise.reject(this.refusals.get(op));
    return Promise.resolve(null);
  };

  /** Every request of `op` is rejected with `reason`. */
  refuse(op: ShellOp, reason: unknown): this {
    this.refusals.set(op, reason);
    return this;
  }

  /** The ops requested so far, in order, each as "op" or "op:value of its one argument". */
  ops(): string[] {
    return this.calls.map(({ op, args }) => {
      const values = Object.values(args);
      return values.length === 1 ? `${op}:${String(values[0])}` : op;
    });
  }
}

/** What the shell's evaluated script does: a CustomEvent on the window. */
export function emitShellEvent(name: string, detail?: unknown): void {
  window.dispatchEvent(new CustomEvent(name, { detail }));
}

export class FakeBridge implements HostBridge {
  readonly calls: RecordedCall[] = [];
  readonly credentials: FakeCredentials;
  readonly shell = new FakeShell();
  private readonly standing = new Map<string, Answer>();
  private readonly once = new Map<string, Array<Answer | Deferred>>();

  constructor(token: string | null = null) {
    this.credentials = new FakeCredentials(token);
  }

  readonly invoke = (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    const seen = JSON.parse(JSON.stringify(args ?? {})) as Record<string, unknown>;
    this.calls.push({ cmd, args: seen });
    const next = this.once.get(cmd)?.shift() ?? this.standing.get(cmd);
    if (!next) return Promise.reject(`Command ${cmd} not found`);
    if (next instanceof Deferred) return next.take(seen);
    switch (next.kind) {
      case "resolve":
        return Promise.resolve(next.value);
      case "reject":
        return Promise.reject(next.reason);
      case "compute":
        try {
          return Promise.resolve(next.fn(seen));
        } catch (reason) {
          return Promise.reject(reason);
        }
    }
  };

  /** Every call of `cmd` resolves with `value` (unless a one-off answer is queued). */
  answer(cmd: string, value: unknown): this {
    this.standing.set(cmd, { kind: "resolve", value });
    return this;
  }

  /** Every call of `cmd` resolves with what `fn` makes of its arguments; a throw rejects. */
  answerWith(cmd: string, fn: (args: Record<string, unknown>) => unknown): this {
    this.standing.set(cmd, { kind: "compute", fn });
    return this;
  }

  /** Every call of `cmd` is rejected with `reason`, passed as it is. */
  fail(cmd: string, reason: unknown): this {
    this.standing.set(cmd, { kind: "reject", reason });
    return this;
  }

  /** The next call of `cmd` resolves with `value`. */
  answerOnce(cmd: string, value: unknown): this {
    this.queue(cmd, { kind: "resolve", value });
    return this;
  }

  /** The next call of `cmd` is rejected with `reason`. */
  failOnce(cmd: string, reason: unknown): this {
    this.queue(cmd, { kind: "reject", reason });
    return this;
  }

  /** The next call of `cmd` stays pending until the test settles it. */
  hold<T = unknown>(cmd: string): HeldCall<T> {
    const held = new Deferred();
    this.queue(cmd, held);
    return held as HeldCall<T>;
  }

  callsOf(cmd: string): Array<Record<string, unknown>> {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }

  private queue(cmd: string, answer: Answer | Deferred): void {
    const list = this.once.get(cmd) ?? [];
    list.push(answer);
    this.once.set(cmd, list);
  }
}

class Deferred implements HeldCall {
  args: Record<string, unknown> | null = null;
  readonly made: Promise<Record<string, unknown>>;
  private markMade!: (args: Record<string, unknown>) => void;
  private settle: { resolve(v: unknown): void; reject(r: unknown): void } | null = null;
  private early: Answer | null = null;

  constructor() {
    this.made = new Promise((resolve) => (this.markMade = resolve));
  }

  take(args: Record<string, unknown>): Promise<unknown> {
    this.args = args;
    this.markMade(args);
    return new Promise((resolve, reject) => {
      this.settle = { resolve, reject };
      if (this.early) this.apply(this.early);
    });
  }

  resolve(value: unknown): void {
    this.apply({ kind: "resolve", value });
  }

  reject(reason: unknown): void {
    this.apply({ kind: "reject", reason });
  }

  private apply(answer: Answer): void {
    if (!this.settle) {
      this.early = answer;
      return;
    }
    if (answer.kind === "resolve") this.settle.resolve(answer.value);
    else if (answer.kind === "reject") this.settle.reject(answer.reason);
  }
}

/** Puts a fresh fake where the native shell puts the bridge; setup.ts takes it away after each test. */
export function installFakeBridge(token: string | null = null): FakeBridge {
  const fake = new FakeBridge(token);
  window.__VELMORA__ = fake;
  return fake;
}
