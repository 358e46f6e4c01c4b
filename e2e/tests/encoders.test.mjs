// A stream from an encoder we did not tune: the development server's scene re-encoded by libx264
// in Constrained Baseline with three reference frames and a key frame only every 150 pictures,
// streamed as a clip. Its pictures are drawn whole, also across video lost before sealing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Viewer, agentView, apiToken, devserverBinary, setFaults, startDevserver, waitFor } from "../lib/harness.mjs";
import { picturesDrawn, streamHealth } from "../lib/session_screen.mjs";
import { sceneCheck, sceneWhole } from "../lib/scene.mjs";

const KEY_INTERVAL = 150;
let clipDir;
let server;
let viewer;
let token;

before(async () => {
  clipDir = mkdtempSync(path.join(tmpdir(), "velmora-x264-"));
  const scene = path.join(clipDir, "scene.h264");
  const clip = path.join(clipDir, "x264.h264");
  execFileSync(devserverBinary, ["--make-clip", scene, "--size", "1280x720", "--fps", "30", "--clip-frames", String(KEY_INTERVAL)]);
  execFileSync("ffmpeg", [
    ...["-hide_banner", "-loglevel", "error", "-y", "-i", scene, "-pix_fmt", "yuv420p"],
    ...["-c:v", "libx264", "-profile:v", "baseline", "-crf", "18"],
    ...["-x264-params", `ref=3:keyint=${KEY_INTERVAL}:min-keyint=${KEY_INTERVAL}:scenecut=0`],
    ...["-bsf:v", "h264_mp4toannexb", "-f", "h264", clip],
  ]);
  server = await startDevserver("devserver-x264", ["--demo", "--clip", clip, "--size", "1280x720", "--fps", "30"]);
  viewer = await Viewer.launch("x264");
  token = await apiToken(server.url);
});

after(async () => {
  await viewer?.close();
  await server?.stop();
  if (clipDir) rmSync(clipDir, { recursive: true, force: true });
});


const pictures = () => picturesDrawn(viewer);
const health = () => streamHealth(viewer);

test("a libx264 stream with three reference frames, video lost before sealing: whole pictures, no decoder failure, back at the next key frame", async () => {
  // Pictures 10..40 never arrive; the next key frame is picture 151, five seconds later.
  await setFaults(server.url, token, { drop_video: [10, 40] });
  // Every status the screen shows from now on, however briefly.
  await viewer.run(
    `window.__statuses = new Set();
     new MutationObserver((changes) => changes.forEach((c) => window.__statuses.add(c.target.dataset.status)))
       .observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-status"] });`,
  );
  let sessionId;
  try {
    sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
    // The switches are read when the stream connects.
    await waitFor("the agent's key exchange", async () => (await agentView(server.url, token, sessionId)).short_code);
  } finally {
    await setFaults(server.url, token, {});
  }
  await waitFor("the agent to pass the gap", async () => (await agentView(server.url, token, sessionId)).video_fault_dropped === 31, {
    timeoutMs: 10000,
  });
  await waitFor("the first picture", async () => (await pictures()) > 0);
  let checks = 0;
  // Nine pictures before the gap, then the picture stands until the key frame.
  while ((await pictures()) < 60) {
    const scene = await sceneCheck(viewer);
    assert.ok(sceneWhole(scene), `a whole picture: ${JSON.stringify(scene)}`);
    checks += 1;
    assert.ok(checks < 4000, "pictures stopped after the gap");
  }
  await viewer.screenshot("x264-after-gap");
  const after = await health();
  const statuses = await viewer.run("return [...window.__statuses]");
  assert.ok(statuses.includes("Recovering video..."), `the screen said it waits for video: ${statuses.join(", ")}`);
  assert.equal(after.recoveries, "0", "the decoder never met the gap");
  assert.ok(Number(after.skippedVideo) > 0, "the deltas after the gap were held back");
});
