// The remote screen changes resolution mid-stream: the picture follows it at its new size (a new
// decoder at the key frame with the new parameter sets), drawn whole, the cursor overlay with it.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Viewer, apiToken, devserverBinary, setFaults, startDevserver, waitFor } from "../lib/harness.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";
import { sceneCheck, sceneWhole } from "../lib/scene.mjs";

const started = [];
let clipDir;

after(async () => {
  for (const part of started.reverse()) await (part instanceof Viewer ? part.close() : part.stop());
  if (clipDir) rmSync(clipDir, { recursive: true, force: true });
});

async function launch(name, serverArgs) {
  const server = await startDevserver(`devserver-${name}`, ["--demo", ...serverArgs]);
  started.push(server);
  const viewer = await Viewer.launch(name);
  started.push(viewer);
  return { server, viewer };
}

// The bitmap sizes of both drawing surfaces: the overlay's is the page's own record of the
// picture's size (the video canvas may be drawn from a worker).
const surfaces = (viewer) =>
  viewer.run(
    `const [v, c] = ['video-canvas', 'cursor-canvas'].map((id) => document.querySelector('[data-testid="' + id + '"]'));
     return { picture: c.width + "x" + c.height, video: v.width + "x" + v.height };`,
  );

async function waitForPictureSize(viewer, size, timeoutMs = 20000) {
  await waitFor(`pictures of ${size}`, async () => (await surfaces(viewer)).picture === size, { timeoutMs, intervalMs: 50 });
}

// A 1280x720 picture of the scene is drawn whole at its own size: not the first size's picture
// scaled up.
async function assertWholeAt720p(viewer) {
  const scene = await sceneCheck(viewer);
  assert.ok(sceneWhole(scene), `a whole 1280x720 picture: ${JSON.stringify(scene)}`);
}

test("the scene changes from 640x360 to 1280x720 mid-stream: the picture and its overlay follow", async () => {
  const { server, viewer } = await launch("resize", ["--size", "640x360"]);
  const token = await apiToken(server.url);
  // Three seconds of pictures at the first size, then the new one.
  await setFaults(server.url, token, { resize: [90, 1280, 720] });
  await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await waitFor("pictures", async () => (await picturesDrawn(viewer)) >= 10, { timeoutMs: 30000 });
  assert.equal((await surfaces(viewer)).picture, "640x360");
  await waitForPictureSize(viewer, "1280x720");
  // Pictures go on at the new size.
  const drawn = await picturesDrawn(viewer);
  await waitFor("more pictures", async () => (await picturesDrawn(viewer)) >= drawn + 30);
  await assertWholeAt720p(viewer);
  await viewer.screenshot("after-resize");
});

test("two libx264 clips of different sizes and profiles, one after the other: each drawn at its own size", async () => {
  clipDir = mkdtempSync(path.join(tmpdir(), "velmora-resize-"));
  // Baseline 640x360, then High 1280x720, a key frame at the start of each, two seconds each.
  const clips = [
    ["640x360", "baseline"],
    ["1280x720", "high"],
  ].map(([size, profile]) => {
    const scene = path.join(clipDir, `scene-${size}.h264`);
    const clip = path.join(clipDir, `x264-${size}.h264`);
    execFileSync(devserverBinary, ["--make-clip", scene, "--size", size, "--fps", "30", "--clip-frames", "60"]);
    execFileSync("ffmpeg", [
      ...["-hide_banner", "-loglevel", "error", "-y", "-i", scene, "-pix_fmt", "yuv420p"],
      ...["-c:v", "libx264", "-profile:v", profile, "-crf", "18", "-x264-params", "keyint=60:min-keyint=60:scenecut=0:bframes=0"],
      ...["-bsf:v", "h264_mp4toannexb", "-f", "h264", clip],
    ]);
    return readFileSync(clip);
  });
  const both = path.join(clipDir, "both.h264");
  writeFileSync(both, Buffer.concat(clips));

  const { server, viewer } = await launch("resize-clips", ["--clip", both, "--size", "1280x720", "--fps", "30"]);
  await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  // The loop plays the small clip, the large one, the small one again.
  await waitForPictureSize(viewer, "640x360", 30000);
  await waitForPictureSize(viewer, "1280x720");
  await assertWholeAt720p(viewer);
  await viewer.screenshot("large-clip");
  await waitForPictureSize(viewer, "640x360");
});
