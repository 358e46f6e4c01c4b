// A whole session in the real window against the development server: picture, real X input
// coming back through the agent, clipboard both ways, resource figures, recording, mute and
// disconnect.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { agentView, waitFor, xdotool } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import { readPicture } from "../lib/picture.mjs";
import { exchangeClipboard, recordAndProbe } from "../lib/session_screen.mjs";
import { ffmpegErrors } from "../lib/recording.mjs";

let server;
let viewer;
let token;
let sessionId;
let screenOrigin; // the viewport's top-left corner in X screen coordinates

before(async () => ({ server, viewer, token } = await openFixture("session")));

after(() => closeFixture({ server, viewer }));

const agent = () => agentView(server.url, token, sessionId);

// The video canvas's pixel at picture coordinates, as the page drew it.
function pixel(x, y) {
  return readPicture(
    viewer,
    `return Array.from(picture(arguments[0], arguments[1], 1, 1));`,
    x,
    y,
  );
}

// Where a point of the picture is on the X screen (the canvas is the picture scaled to fit).
async function screenPoint(relX, relY) {
  const box = await viewer.run(
    `const r = document.querySelector('[data-testid="video-canvas"]').getBoundingClientRect();
     return { left: r.left, top: r.top, width: r.width, height: r.height };`,
  );
  return {
    x: Math.round(screenOrigin.x + box.left + relX * box.width),
    y: Math.round(screenOrigin.y + box.top + relY * box.height),
  };
}

test("sign in and open a session on an online machine", async () => {
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  assert.ok(sessionId);
});

test("the picture of the synthetic scene is drawn", async () => {
  await waitFor(
    "pictures",
    async () =>
      (await viewer.run(`return document.querySelector('[data-testid="quality-indicator"]').dataset.status`)) ===
        "Receiving frames" && Number((await viewer.text('[data-testid="frame-count"]')).match(/\d+/)[0]) >= 30,
    { timeoutMs: 30000 },
  );
  const size = await viewer.run(
    `const c = document.querySelector('[data-testid="video-canvas"]'); return [c.width, c.height];`,
  );
  assert.deepEqual(size, [1280, 720]);
  // The scene's title is white text on a dark ground in the top-left corner.
  const counts = await readPicture(
    viewer,
    `const d = picture(0, 24, 640, 28);
     let light = 0, dark = 0;
     for (let i = 0; i < d.length; i += 4) {
       if (d[i] > 190 && d[i + 1] > 190 && d[i + 2] > 190) light += 1;
       else if (d[i] < 90 && d[i + 1] < 90 && d[i + 2] < 110) dark += 1;
     }
     return { light, dark };`,
  );
  assert.ok(counts.light > 300 && counts.dark > 5000, `title text pixels: ${JSON.stringify(counts)}`);
  assert.equal((await agent()).encrypted, true, "the agent sees a sealed stream");
  await viewer.screenshot("session");
});

test("real pointer input comes back in the picture", async () => {
  const windowId = xdotool("search", "--onlyvisible", "--name", "Velmora$").split("\n")[0];
  xdotool("windowfocus", "--sync", windowId);
  const [x, y] = await viewer.viewportOrigin();
  screenOrigin = { x, y };

  const target = await screenPoint(0.25, 0.5);
  xdotool("mousemove", String(target.x), String(target.y));
  const seen = await waitFor("the agent to see the pointer", async () => {
    const state = await agent();
    return Math.abs(state.pointer_x - 320) < 8 && Math.abs(state.pointer_y - 360) < 8 && state;
  });
  // The agent draws a yellow cross where it saw the pointer.
  await waitFor("the cross in the picture", async () => {
    const [r, g, b] = await pixel(seen.pointer_x, seen.pointer_y);
    return r > 180 && g > 160 && b < 110;
  });

  xdotool("mousedown", "1");
  await waitFor("the button held at the agent", async () => {
    const state = await agent();
    return state.button_down && state.last_button === 0;
  });
  // Button 0's block turns green while it is held (720p: unit 4 px, blocks at x = width/3).
  await waitFor("the green button block", async () => {
    const [r, g, b] = await pixel(426 + 24, 224 + 40 + 24);
    return g > 150 && r < 120 && b < 150;
  });
  await viewer.screenshot("button-held");
  xdotool("mouseup", "1");
  await waitFor("the button released at the agent", async () => !(await agent()).button_down);
});

test("real key presses reach the agent", async () => {
  xdotool("key", "a");
  await waitFor("the key code", async () => (await agent()).last_key === 0x41);
  xdotool("key", "F5");
  await waitFor("F5 at the agent, not a reload here", async () => (await agent()).last_key === 0x74);
  assert.match(await viewer.session.currentUrl(), /\/session\//);
});

test("the clipboard syncs both ways", async () => {
  const text = `hello from e2e ${process.pid}`;
  assert.equal(await exchangeClipboard(viewer, agent, text), `agent got: ${text}`);
});

test("the remote machine's resource figures are shown", async () => {
  const row = await viewer.waitForText('[data-testid="resource-row"]', /CPU: \d+%.*RAM: \d+\.\d\/\d+\.\d GB.*\d+ procs/, {
    timeoutMs: 10000,
  });
  assert.ok(row);
});

test("a recording is saved as a playable MP4 in the download folder", async () => {
  const recording = await recordAndProbe(viewer, 3000);
  assert.equal(recording.codec, "h264");
  assert.deepEqual(recording.size, [1280, 720]);
  assert.ok(recording.pictures >= 30, `pictures in the recording: ${recording.pictures}`);
  assert.equal(ffmpegErrors(recording.file), "");
});

test("mute switches the audio off and on", async () => {
  await viewer.click('[data-testid="mute-button"]');
  assert.equal(await viewer.run(`return document.querySelector('[data-testid="mute-button"]').title`), "Unmute");
  await viewer.click('[data-testid="mute-button"]');
  assert.equal(await viewer.run(`return document.querySelector('[data-testid="mute-button"]').title`), "Mute");
});

test("disconnect returns to the machine list and closes the stream", async () => {
  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "of 3 online");
  await waitFor("the relay to see the stream end", () => /connection ended after/.test(server.output));
  await waitFor("the viewer's reader to end", () => viewer.log.includes("Stream reader task ended"));
  await viewer.screenshot("after-disconnect");
});
