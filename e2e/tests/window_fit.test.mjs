// The window on small screens: at scale 2 its smallest size still fits a 1400x1000 screen, it
// is never white before the page paints, and the sign-in and register screens fit the smallest
// size with the first field ready for typing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { PlainViewer, Viewer, makeHome, underWindowManager, waitFor, xdotool } from "../lib/harness.mjs";

// The display of the end-to-end run, in device pixels.
const SCREEN = { width: 1400, height: 1000 };

underWindowManager();

const geometry = (id) => {
  const text = xdotool("getwindowgeometry", "--shell", id);
  return { width: Number(text.match(/WIDTH=(\d+)/)[1]), height: Number(text.match(/HEIGHT=(\d+)/)[1]) };
};

// The window's size once it has settled: the same on two reads in a row (GTK and the window
// manager may take a resize in steps), and other than `unlike` (the size before a request).
function steadyGeometry(what, id, unlike = null) {
  let last = null;
  const same = (a, b) => a?.width === b?.width && a?.height === b?.height;
  return waitFor(
    what,
    () => {
      const now = geometry(id);
      const settled = same(now, last) && !same(now, unlike);
      last = now;
      return settled && now;
    },
    { intervalMs: 300 },
  );
}

test("at scale 2 the smallest window fits the screen, and it is never white before the page", async () => {
  const viewer = await PlainViewer.launch("window-fit-scale2", makeHome("window-fit-scale2"), { GDK_SCALE: "2" });
  try {
    // A grey level or red, green and blue, as the picture has it.
    const pixel = viewer.pixel(20, 20);
    assert.ok(pixel.length > 0 && Math.max(...pixel) < 100, `the window showed ${pixel} before or at its first paint`);
    const first = await steadyGeometry("the window's first size", viewer.windowId);
    xdotool("windowsize", viewer.windowId, "100", "100");
    const smallest = await steadyGeometry("the window to take its smallest size", viewer.windowId, first);
    assert.ok(smallest.width <= SCREEN.width && smallest.height <= SCREEN.height - 80, JSON.stringify(smallest));
  } finally {
    await viewer.stop();
  }
});

test("at the smallest size the sign-in and register screens fit, the first field focused", async () => {
  const viewer = await Viewer.launch("window-fit");
  try {
    assert.equal(await viewer.run("return document.activeElement?.id"), "login-server-url");
    xdotool("windowsize", viewer.windowId(), "100", "100");
    await waitFor("the window at its smallest", async () => (await viewer.run("return innerHeight")) < 500);
    for (const screen of ["sign-in", "register"]) {
      if (screen === "register") {
        await viewer.click('[data-testid="login-switch-mode"]');
        await viewer.waitForElement("#login-email");
      }
      const fit = await viewer.run(
        `const bottom = document.querySelector('[data-testid="login-switch-mode"]').getBoundingClientRect().bottom;
         const top = document.querySelector("h1").getBoundingClientRect().top;
         return { top, bottom, height: innerHeight };`,
      );
      await viewer.screenshot(`smallest-${screen}`);
      assert.ok(fit.top >= 0 && fit.bottom <= fit.height, `${screen}: ${JSON.stringify(fit)}`);
    }
  } finally {
    await viewer.close();
  }
});
