// The window's own operations and the events it sends to the page. A request never throws:
// a refusal or a shell without the facility is logged, since each op is a best effort.
import { hostBridge, type ShellOp, type ShellOps } from "./host-bridge";

export function shellRequest<K extends ShellOp>(op: K, args: ShellOps[K]): Promise<boolean> {
  const shell = hostBridge().shell;
  if (!shell) return Promise.resolve(false);
  let pending: Promise<unknown>;
  try {
    pending = shell.request(op, args);
  } catch (err) {
    pending = Promise.reject(err);
  }
  return pending.then(
    () => true,
    (err: unknown) => {
      console.error(`Window operation ${op} failed:`, err);
      return false;
    },
  );
}

export interface ShellEvents {
  "velmora-close-request": undefined;
  // offered: false where the desktop has no way to let the window capture the keyboard.
  "velmora-keyboard-capture": { active: boolean; offered?: boolean };
  "velmora-download": DownloadDetail;
  // Escape, which full screen would otherwise keep for itself (see useFullscreenEscape).
  "velmora-escape": { released: boolean; repeat: boolean };
  // The system woke from sleep or the network changed: the stream's connection is likely dead.
  "velmora-network-lost": { cause: "resume" | "network" };
}

// A folder that could not take a download, and why; the file then went to the next folder.
export type RefusedFolder = { folder: string; reason: string };
export type DownloadDetail = { path: string; folder: string; name: string; refused?: RefusedFolder[] } | { error: string; name: string };

// Listens for one of the shell's events on the window; returns the function that stops it.
export function onShellEvent<K extends keyof ShellEvents>(name: K, handler: (detail: ShellEvents[K]) => void): () => void {
  const listener = (e: Event) => handler((e as CustomEvent).detail as ShellEvents[K]);
  window.addEventListener(name, listener);
  return () => window.removeEventListener(name, listener);
}
