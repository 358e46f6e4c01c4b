// The viewer as a native Wayland client in a headless weston of the test's own, with no X display
// anywhere in its environment: sign-in, the machine list, a moving picture, the clipboard, keyboard
// capture (which weston does not offer) and a recording. The headless compositor has no seat (no
// pointer, no keyboard), so nothing can put real input into the window here and clicks are the
// page's own; wayland_input.test.mjs gives the compositor a seat for real input, full screen and
// the close button.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer, agentView, apiToken, startDevserver, waitFor } from "../lib/harness.mjs";
import { readPicture } from "../lib/picture.mjs";
import { sceneCheck, sceneWhole } from "../lib/scene.mjs";
import { exchangeClipboard, picturesDrawn, recordAndProbe } from "../lib/session_screen.mjs";
import { startWayland } from "../lib/wayland.mjs";

let server;
let wayland;
let viewer;
let token;
let sessionId;

before(async () => {
  server = await startDevserver("devserver-wayland", ["--demo"]);
  wayland = await startWayland("wayland");
  viewer = await Viewer.launch("wayland", { env: wayland.env });
  token = await apiToken(server.url);
});

after(async () => {
  await viewer?.close();
  await wayland?.stop();
  await server?.stop();
});

const agent = () => agentView(server.url, token, sessionId);

// Where the scene's orange block is along its band: it sweeps the width, so it moves.
const orangeAt = () =>
  readPicture(
    viewer,
    `const band = picture(0, 112, 1280, 80);
     let sum = 0, n = 0;
     for (let i = 0; i < band.length; i += 4) {
       if (band[i] > 200 && band[i + 1] > 100 && band[i + 1] < 180 && band[i + 2] < 80) { sum += (i / 4) % 1280; n += 1; }
     }
     return n ? Math.round(sum / n) : -1;`,
  );

test("the window is a Wayland client of the compositor", async () => {
  assert.match(viewer.log, /Display: GdkWaylandDisplay/);
  assert.doesNotMatch(viewer.log, /Display: GdkX11Display/);
});

test("sign in, the machine list, and a session whose picture moves", async () => {
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await waitFor("pictures", async () => (await picturesDrawn(viewer)) >= 30, { timeoutMs: 30000 });
  await waitFor("a whole picture", async () => sceneWhole(await sceneCheck(viewer)));
  const first = await orangeAt();
  const drawn = await picturesDrawn(viewer);
  await waitFor("the block to move on", async () => {
    const now = await orangeAt();
    return now >= 0 && now !== first;
  });
  // The page counts pictures in steps, so the count catches up a little later.
  await waitFor("more pictures drawn", async () => (await picturesDrawn(viewer)) > drawn);
  await viewer.screenshot("session");
});

// The notice that says it once came when the session screen first asked (the page has the
// focus here); the button keeps saying it.
test("keyboard capture is not offered by this compositor, and the screen says so", async () => {
  await viewer.recordShellEvents();
  assert.deepEqual(await viewer.shell("keyboard_capture", { on: true }), { ok: true, value: null });
  const [told] = await waitFor("the shell's answer", () => viewer.events("velmora-keyboard-capture"));
  assert.deepEqual(told.detail, { active: false, offered: false });
  await viewer.waitForElement('[data-testid="keyboard-capture"][data-offered="false"]');
  assert.match(
    await viewer.run(`return document.querySelector('[data-testid="keyboard-capture"]').title`),
    /^This desktop does not let Velmora capture the keyboard/,
  );
  assert.match(viewer.log, /Keyboard capture is not offered by this compositor/);
});

test("the clipboard is exchanged with the agent", async () => {
  const text = `hello from wayland ${process.pid}`;
  assert.equal(await exchangeClipboard(viewer, agent, text), `agent got: ${text}`);
});

test("a recording is saved", async () => {
  const recording = await recordAndProbe(viewer, 2000);
  assert.equal(recording.codec, "h264");
  assert.ok(recording.pictures >= 20, `pictures in the recording: ${recording.pictures}`);
});
