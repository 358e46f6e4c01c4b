// The streams the benchmark can measure, the displayed rate each should reach on this kind of
// machine, and the clips their bare-page runs decode.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, renameSync, statSync } from "node:fs";
import path from "node:path";
import { devserverBinary, repoRoot } from "../../e2e/lib/harness.mjs";

export const STREAMS = {
  // A recorded clip streamed in a loop: the heaviest case the viewer is built for.
  "1080p60": { width: 1920, height: 1080, fps: 60, clipFrames: 600, liveFromClip: true, goalRate: 25 },
  // The development server's default: its scene encoded live, with audio.
  "720p30": { width: 1280, height: 720, fps: 30, clipFrames: 300, liveFromClip: false, goalRate: 30, audio: true },
};

const cacheDir = path.join(repoRoot, "build", "bench");

// The scene encoded once into an Annex B file, remade when the server binary is newer.
export function ensureClip(stream) {
  const { width, height, fps, clipFrames } = stream;
  mkdirSync(cacheDir, { recursive: true });
  const clip = path.join(cacheDir, `clip-${width}x${height}-${fps}fps-${clipFrames}.h264`);
  const fresh = existsSync(clip) && statSync(clip).size > 0 && statSync(clip).mtimeMs >= statSync(devserverBinary).mtimeMs;
  if (!fresh) {
    console.log(`Making the clip (${width}x${height}, ${fps} fps, ${clipFrames} pictures)...`);
    const partial = `${clip}.part-${process.pid}`;
    execFileSync(
      devserverBinary,
      ["--make-clip", partial, "--size", `${width}x${height}`, "--fps", String(fps), "--clip-frames", String(clipFrames)],
      { stdio: ["ignore", "ignore", "inherit"] },
    );
    renameSync(partial, clip);
  }
  return clip;
}

export function devserverArgs(stream, clip) {
  const size = ["--size", `${stream.width}x${stream.height}`, "--fps", String(stream.fps)];
  return stream.liveFromClip ? ["--demo", "--clip", clip, ...size] : ["--demo", ...size];
}
