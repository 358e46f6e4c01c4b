// Fit mode in a window of another shape than the picture: the picture is letterboxed, and a real
// pointer over it reaches the remote machine at the same place in the picture.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { agentView, waitFor, xdotool } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";

// 16:9 in the window's 3:2 (1200x800): bars above and below the picture.
const PICTURE = { width: 1280, height: 720 };

let server;
let viewer;
let token;

before(async () => {
  const serverArgs = ["--demo", "--size", `${PICTURE.width}x${PICTURE.height}`];
  ({ server, viewer, token } = await openFixture("pointer-fit", { serverArgs }));
});

after(() => closeFixture({ server, viewer }));

// Where the picture is drawn: the video canvas's box with the picture fitted in (object-fit:
// contain), in CSS pixels.
const drawnPicture = () =>
  viewer.run(
    `const r = document.querySelector('[data-testid="video-canvas"]').getBoundingClientRect();
     const scale = Math.min(r.width / arguments[0], r.height / arguments[1]);
     const width = arguments[0] * scale, height = arguments[1] * scale;
     return { left: r.left + (r.width - width) / 2, top: r.top + (r.height - height) / 2, width, height, boxWidth: r.width, boxHeight: r.height };`,
    PICTURE.width,
    PICTURE.height,
  );

test("a real pointer at 20% and 80% of each side of a letterboxed picture reaches the agent there", async () => {
  const sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await waitFor("pictures", async () => (await picturesDrawn(viewer)) >= 10, { timeoutMs: 30000 });
  const picture = await drawnPicture();
  assert.ok(picture.boxHeight - picture.height > 50, `the picture is letterboxed: ${JSON.stringify(picture)}`);
  const [ox, oy] = await viewer.viewportOrigin();

  const landed = [];
  for (const [fx, fy] of [
    [0.2, 0.2],
    [0.8, 0.2],
    [0.2, 0.8],
    [0.8, 0.8],
  ]) {
    xdotool("mousemove", String(Math.round(ox + picture.left + fx * picture.width)), String(Math.round(oy + picture.top + fy * picture.height)));
    xdotool("mousedown", "1");
    try {
      const seen = await waitFor(`the agent to see the button down at ${fx},${fy}`, async () => {
        const state = await agentView(server.url, token, sessionId);
        return state.button_down && state;
      });
      landed.push({ want: [fx, fy], got: [seen.pointer_x / PICTURE.width, seen.pointer_y / PICTURE.height] });
    } finally {
      xdotool("mouseup", "1");
    }
    await waitFor("the button let go at the agent", async () => !(await agentView(server.url, token, sessionId)).button_down);
  }
  console.log(`pointer landing: ${landed.map((l) => `${l.want.join("/")} -> ${l.got.map((v) => v.toFixed(4)).join("/")}`).join(", ")}`);
  for (const { want, got } of landed) {
    for (const axis of [0, 1]) {
      assert.ok(Math.abs(got[axis] - want[axis]) <= 0.005, `${want[axis]} of the picture arrived as ${got[axis].toFixed(4)}`);
    }
  }
});
