// 1:1 scaling on a screen at twice the scale: one remote pixel is one device pixel, drawn
// sharp, and a real click lands on the remote pixel under the pointer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { agentView, waitFor, xdotool } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";

let server;
let viewer;
let token;
let sessionId;

before(async () => ({ server, viewer, token } = await openFixture("hidpi", { viewerOptions: { env: { GDK_SCALE: "2" } } })));

after(() => closeFixture({ server, viewer }));

const agent = () => agentView(server.url, token, sessionId);

// The video canvas's bitmap and its box on the page, in CSS pixels.
const canvas = () =>
  viewer.run(
    `const c = document.querySelector('[data-testid="video-canvas"]');
     const r = c.getBoundingClientRect();
     return { width: c.width, height: c.height, left: r.left, top: r.top, cssWidth: r.width, cssHeight: r.height };`,
  );

test("1:1 draws the remote picture pixel for device pixel", async () => {
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await waitFor(
    "pictures",
    async () => Number((await viewer.text('[data-testid="frame-count"]'))?.match(/\d+/)?.[0] ?? 0) >= 10,
    { timeoutMs: 30000 },
  );
  assert.equal(await viewer.run("return window.devicePixelRatio"), 2);

  await viewer.click('[data-testid="scaling-button"]');
  await viewer.waitForElement('[data-testid="video-view"][data-scaling="one_to_one"]');
  assert.equal(await viewer.text('[data-testid="scaling-button"]'), "1:1");
  const box = await canvas();
  assert.deepEqual([box.width, box.height], [1280, 720], "the bitmap is the remote picture's size");
  // Sharp: the box is the bitmap's size in device pixels and starts on a device pixel, so
  // nothing is resampled on the way to the screen.
  assert.deepEqual([box.cssWidth * 2, box.cssHeight * 2], [1280, 720]);
  assert.ok(Number.isInteger(box.left * 2) && Number.isInteger(box.top * 2), `box at ${box.left},${box.top}`);
});

test("a real click on a remote pixel reaches the agent at that pixel", async () => {
  // The viewport's place on the X screen in CSS pixels; at scale 2 each is two X pixels.
  const [ox, oy] = await viewer.viewportOrigin();

  const box = await canvas();
  // The engine gives the page whole CSS pixels, so at scale 2 a pointer is known to two
  // device pixels: each target is the remote pixel at a whole CSS pixel of the page.
  for (const [cssX, cssY] of [
    [Math.ceil(box.left + 200), Math.ceil(box.top + 150)],
    [Math.ceil(box.left + 551), Math.ceil(box.top + 327)],
  ]) {
    const remote = { x: (cssX - box.left) * 2, y: (cssY - box.top) * 2 };
    xdotool("mousemove", String((ox + cssX) * 2), String((oy + cssY) * 2));
    xdotool("mousedown", "1");
    try {
      const seen = await waitFor(`the agent to see the button down at ${remote.x},${remote.y}`, async () => {
        const state = await agent();
        return state.button_down && state;
      });
      assert.deepEqual([seen.pointer_x, seen.pointer_y], [remote.x, remote.y]);
    } finally {
      xdotool("mouseup", "1");
    }
    await waitFor("the button let go at the agent", async () => !(await agent()).button_down);
  }
});
