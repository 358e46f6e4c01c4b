// The window as a user starts it, twice: one instance, and its size kept between runs.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { PlainViewer, makeHome, waitFor, xdotool } from "../lib/harness.mjs";

let app;

after(async () => {
  await app?.stop();
});

const visibleVelmoraWindows = () => {
  try {
    return xdotool("search", "--onlyvisible", "--name", "Velmora").split("\n").filter(Boolean);
  } catch {
    return [];
  }
};

test("a second launch brings the running window forward and opens no other", async () => {
  const home = makeHome("single");
  app = await PlainViewer.launch("single", home);
  const again = app.launchAgain();
  assert.equal(again.status, 0, again.stderr);
  await waitFor("the first window to hear of the second launch", () => app.log.includes("Launched again"));
  assert.deepEqual(visibleVelmoraWindows(), [app.windowId]);
  assert.equal(app.app.child.exitCode, null, "the first instance keeps running");
});

test("the window's size is remembered across a restart", async () => {
  const home = app.env.HOME;
  const stateFile = path.join(home, ".local", "state", "velmora", "window.ini");
  xdotool("windowsize", app.windowId, "1000", "700");
  await waitFor("the size to be saved", () => {
    try {
      const text = readFileSync(stateFile, "utf8");
      return /width=1000/.test(text) && /height=700/.test(text) && /maximized=false/.test(text);
    } catch {
      return false;
    }
  });
  await app.stop();

  app = await PlainViewer.launch("single-restarted", home);
  const geometry = xdotool("getwindowgeometry", app.windowId);
  assert.match(geometry, /Geometry: 1000x700/);
});

test("a stored size larger than the screen opens within the screen", async () => {
  await app.stop();
  const home = makeHome("oversized");
  const stateDir = path.join(home, ".local", "state", "velmora");
  mkdirSync(stateDir, { recursive: true });
  writeFileSync(path.join(stateDir, "window.ini"), "[window]\nwidth=32768\nheight=32768\nmaximized=false\n");
  app = await PlainViewer.launch("oversized", home);
  const [, width, height] = xdotool("getwindowgeometry", app.windowId).match(/Geometry: (\d+)x(\d+)/).map(Number);
  const [, screenWidth, screenHeight] = xdotool("getdisplaygeometry").match(/(\d+) (\d+)/).map(Number);
  assert.ok(width <= screenWidth && height <= screenHeight, `${width}x${height} on a ${screenWidth}x${screenHeight} screen`);
});
