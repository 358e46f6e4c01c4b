// The window as a user starts it, twice: one instance, and its size kept between runs.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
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
