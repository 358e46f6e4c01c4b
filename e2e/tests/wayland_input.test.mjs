// The viewer as a native Wayland client in a weston that has a seat: the X screen's pointer and
// keyboard are the compositor's, so xdotool's input reaches the window the way a user's does,
// through the compositor. Real keys and pointer reach the agent, a real click gives the page the
// gesture full screen needs and a real Escape ends it, and the window's own close button
// (drawn by GTK, as weston leaves decorations to the client) asks before closing a live session.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer, agentView, apiToken, startDevserver, waitFor, xdotool } from "../lib/harness.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";
import { OUTPUT, startWayland, viewportOriginOnOutput } from "../lib/wayland.mjs";

let server;
let wayland;
let viewer;
let token;
let sessionId;
let origin; // the viewport's top-left corner on the compositor's output

before(async () => {
  server = await startDevserver("devserver-wayland-input", ["--demo"]);
  wayland = await startWayland("wayland-input", { seat: true });
  viewer = await Viewer.launch("wayland-input", { env: wayland.env });
  origin = await viewportOriginOnOutput(viewer);
  token = await apiToken(server.url);
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await waitFor("pictures", async () => (await picturesDrawn(viewer)) >= 10, { timeoutMs: 30000 });
});

after(async () => {
  await viewer?.close();
  await wayland?.stop();
  await server?.stop();
});

const agent = () => agentView(server.url, token, sessionId);

// A point of the page (CSS pixels) on the compositor's output.
const onOutput = ([x, y]) => [String(Math.round(origin[0] + x)), String(Math.round(origin[1] + y))];

const centreOf = (css) =>
  viewer.run(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
    css,
  );

test("real pointer and key presses reach the agent through the compositor", async () => {
  // A quarter across and half down the picture is (320, 360) of the 1280x720 stream.
  const point = await viewer.run(
    `const r = document.querySelector('[data-testid="video-canvas"]').getBoundingClientRect();
     return [r.left + 0.25 * r.width, r.top + 0.5 * r.height];`,
  );
  xdotool("mousemove", ...onOutput(point));
  await waitFor("the agent to see the pointer", async () => {
    const state = await agent();
    return Math.abs(state.pointer_x - 320) < 8 && Math.abs(state.pointer_y - 360) < 8;
  });
  const before = await agent();
  xdotool("click", "1");
  await waitFor("the click at the agent", async () => {
    const state = await agent();
    return state.mouse_events >= before.mouse_events + 2 && state.last_button === 0 && !state.button_down;
  });
  xdotool("key", "a");
  await waitFor("the key code", async () => (await agent()).last_key === 0x41);
});

test("a real click enters full screen over the whole output; a real Escape leaves it", async () => {
  const button = '[data-testid="fullscreen-button"]';
  const state = () =>
    viewer.run(
      "return [!!document.fullscreenElement, document.querySelector(arguments[0]).getAttribute('aria-label'), innerWidth, innerHeight]",
      button,
    );
  const [, , width, height] = await state();
  // The bar is centred and the lock gains its label once the stream is sealed, moving the
  // button: it is measured after that.
  await viewer.waitForElement('[data-testid="encryption-lock"][data-state="encrypted"]');
  // The toolbar slides in on pointer movement; the button is read once it is in place.
  xdotool("mousemove", ...onOutput([width / 2, 10]));
  await waitFor("the toolbar in place", () =>
    viewer.run(
      `const bar = document.querySelector('[data-testid="toolbar"]');
       return bar.dataset.shown === "true" && bar.getBoundingClientRect().top >= 0;`,
    ),
  );
  // Clicked once the page has the pointer over the button, so the click cannot land elsewhere.
  await waitFor("the pointer over the button", async () => {
    xdotool("mousemove", ...onOutput(await centreOf(button)));
    return viewer.run("return document.querySelector(arguments[0]).matches(':hover')", button);
  });
  xdotool("click", "1");
  await waitFor("full screen", async () =>
    JSON.stringify(await state()) === JSON.stringify([true, "Exit fullscreen", OUTPUT.width, OUTPUT.height]),
  );
  await viewer.screenshot("fullscreen");

  xdotool("key", "Escape");
  await waitFor("full screen to end", async () => JSON.stringify(await state()) === JSON.stringify([false, "Fullscreen", width, height]));
  assert.match(await viewer.session.currentUrl(), /\/session\//, "Escape leaves full screen, not the session");
});

test("the window's close button asks first in a live session; Cancel keeps it, Close ends it", async () => {
  // GTK draws the title bar above the viewport, its close button at the right end.
  const width = await viewer.run("return innerWidth");
  const closeButton = onOutput([width - 19, -19]);
  const streamsEnded = () => (server.output.match(/connection ended after/g) ?? []).length;

  xdotool("mousemove", ...closeButton, "click", "1");
  await viewer.waitForElement('[data-testid="close-dialog"]');
  await viewer.click('[data-testid="close-cancel"]');
  await waitFor("the dialog to go", async () => !(await viewer.run(`return !!document.querySelector('[data-testid="close-dialog"]')`)));
  assert.match(await viewer.session.currentUrl(), /\/session\//, "still in the session");

  const endedBefore = streamsEnded();
  xdotool("mousemove", ...closeButton, "click", "1");
  await viewer.waitForElement('[data-testid="close-dialog"]');
  // Not awaited: the page goes with the window, so the click's answer may never reach the driver.
  viewer.click('[data-testid="close-confirm"]').catch(() => {});
  await waitFor("the relay to see the stream end", () => streamsEnded() > endedBefore, { timeoutMs: 20000 });
  assert.match(viewer.log, /Close requested during a live session/);
});
