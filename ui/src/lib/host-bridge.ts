// The native shell injects `window.__VELMORA__` at document start. Everything native the
// page uses goes through here, so tests can put a recording fake in its place.

export type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>;

export interface CredentialStore {
  get(): Promise<string | null>;
  set(token: string): Promise<void>;
  remove(): Promise<void>;
}

// Requests to the window itself rather than the backend; each op's arguments, by op.
export interface ShellOps {
  keyboard_capture: { on: boolean };
  open_folder: { path: string };
  close_guard: { live: boolean };
  close_ack: Record<string, never>;
  close_window: Record<string, never>;
}

export type ShellOp = keyof ShellOps;

export interface ShellFacility {
  request<K extends ShellOp>(op: K, args: ShellOps[K]): Promise<unknown>;
  // Where the page reads the stream's push path; absent where the shell does not offer it.
  streamFeed?: string;
  // WebSockets of the backend's, each with the sub-protocol it must be asked for: one takes input
  // events, one pushes the stream (the same records as the stream response, a batch per
  // message). Absent where the shell does not offer them.
  inputSocket?: SocketOffer;
  streamSocket?: SocketOffer;
}

export interface SocketOffer {
  url: string;
  protocol: string;
}

export interface HostBridge {
  invoke: Invoke;
  credentials: CredentialStore;
  // Given by the window's script and by the stand-in outside the window; callers still check
  // for it, so a page never fails on a bridge without it.
  shell?: ShellFacility;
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
    shell: {
      request: (op) => Promise.reject(`Window operation ${op} not available outside the Velmora window`),
    },
  };
}

let fallback: HostBridge | null = null;

export function hostBridge(): HostBridge {
  if (typeof window !== "undefined" && window.__VELMORA__) return window.__VELMORA__;
  fallback ??= missingShell();
  return fallback;
}
