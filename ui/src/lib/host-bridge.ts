// The native shell injects `window.__VELMORA__` at document start. Everything native the
// page uses goes through here, so tests can swap in a recording fake.

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface CredentialStore {
  get(): Promise<string | null>;
  set(token: string): Promise<void>;
  remove(): Promise<void>;
}

export interface HostBridge {
  invoke: Invoke;
  credentials: CredentialStore;
}

declare global {
  interface Window {
    __VELMORA__?: HostBridge;
  }
}

function missingShell(): HostBridge {
  let token: string | null = null;
  return {
    invoke: (cmd) => Promise.reject(`Command ${cmd} not available outside the Velmora window`),
    credentials: {
      get: async () => token,
      set: async (value) => {
        token = value;
      },
      remove: async () => {
        token = null;
      },
    },
  };
}

let override: HostBridge | null = null;
let fallback: HostBridge | null = null;

export function hostBridge(): HostBridge {
  if (override) return override;
  if (typeof window !== "undefined" && window.__VELMORA__) return window.__VELMORA__;
  fallback ??= missingShell();
  return fallback;
}

// Tests only: replace the bridge (null restores the real one).
export function setHostBridge(bridge: HostBridge | null): void {
  override = bridge;
}
