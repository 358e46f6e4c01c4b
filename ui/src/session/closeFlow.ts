// Closing the window during a session: the running recording is finished and written to disk,
// the stream is stopped, and only then does the window go.
import { onShellEvent, shellRequest } from "../lib/shell";

// How long the shell may take to write a finished recording before the window goes anyway.
export const DOWNLOAD_WAIT_MS = 10_000;

export interface ClosingSession {
  // The saved recording's file name, or null when none was running.
  finishRecording(): Promise<string | null>;
  disconnect(): void;
}

// The shell never writes over a file, so a taken name comes back with a suffix before the
// extension ("name (1).mp4").
export function sameDownload(reported: string, suggested: string): boolean {
  if (reported === suggested) return true;
  const dot = suggested.lastIndexOf(".");
  const [stem, ext] = dot > 0 ? [suggested.slice(0, dot), suggested.slice(dot)] : [suggested, ""];
  return reported.startsWith(stem) && reported.endsWith(ext) && /^[ (_.-]/.test(reported.slice(stem.length));
}

// Watches the shell's download reports from now on; wait(name) resolves once the download of
// `name` has been written (or has failed), or after limitMs.
export function watchDownloads(limitMs = DOWNLOAD_WAIT_MS): { wait(name: string): Promise<void>; stop(): void } {
  const settled: string[] = [];
  let waiting: { name: string; resolve(): void } | null = null;
  const stop = onShellEvent("velmora-download", (detail) => {
    if (typeof detail?.name !== "string") return;
    settled.push(detail.name);
    if (waiting && sameDownload(detail.name, waiting.name)) waiting.resolve();
  });
  const wait = (name: string) =>
    new Promise<void>((resolve) => {
      if (settled.some((reported) => sameDownload(reported, name))) return resolve();
      const timer = setTimeout(resolve, limitMs);
      waiting = {
        name,
        resolve: () => {
          clearTimeout(timer);
          resolve();
        },
      };
    });
  return { wait, stop };
}

// Resolves true once the shell has taken the request to close the window.
export async function closeWithSession(session: ClosingSession | null): Promise<boolean> {
  if (session) {
    const downloads = watchDownloads();
    try {
      const name = await session.finishRecording();
      if (name) await downloads.wait(name);
    } catch (err) {
      console.error("Recording error:", err);
    } finally {
      downloads.stop();
    }
    session.disconnect();
  }
  return shellRequest("close_window", {});
}
