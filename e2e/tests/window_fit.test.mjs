// The window on small screens: at scale 2 its smallest size still fits a 1400x1000 screen, it
// is never white before the page paints, the sign-in and register screens fit the smallest size
// with the first field ready for typing, and so does a session's statistics panel, while the
// faded indicator under it leaves the corner to the remote machine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { PlainViewer, Viewer, agentView, apiToken, makeHome, startDevserver, underWindowManager, waitFor, xdotool } from "../lib/harness.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";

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

test("at the smallest size the statistics panel fits, and the faded indicator passes a click to the remote", async () => {
  // 3:2 like the smallest window, so the picture reaches into the corner under the indicator.
  const server = await startDevserver("devserver-window-fit", ["--demo", "--size", "960x640"]);
  const viewer = await Viewer.launch("window-fit-session");
  try {
    const token = await apiToken(server.url);
    const sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
    await waitFor("pictures", async () => (await picturesDrawn(viewer)) >= 10, { timeoutMs: 30000 });
    xdotool("windowsize", viewer.windowId(), "100", "100");
    await waitFor("the window at its smallest", async () => (await viewer.run("return innerHeight")) < 500);

    await viewer.click('[data-testid="quality-indicator"]');
    await viewer.waitForElement('[data-testid="stats-panel"]');
    await viewer.screenshot("smallest-statistics");
    const fit = await viewer.run(
      `const panel = document.querySelector('[data-testid="stats-panel"]').getBoundingClientRect();
       const lines = document.querySelector('[data-testid="stats-lines"]');
       return { top: panel.top, bottom: panel.bottom, left: panel.left, right: panel.right, width: innerWidth, height: innerHeight,
                scrolls: lines.scrollHeight > lines.clientHeight, wraps: lines.scrollWidth > lines.clientWidth };`,
    );
    assert.ok(fit.top >= 0 && fit.bottom <= fit.height && fit.left >= 0 && fit.right <= fit.width, JSON.stringify(fit));
    assert.ok(!fit.wraps, `no line is cut at the side: ${JSON.stringify(fit)}`);
    // What does not fit scrolls under the heading.
    if (fit.scrolls) {
      await viewer.run(`const l = document.querySelector('[data-testid="stats-lines"]'); l.scrollTop = l.scrollHeight;`);
      const last = await viewer.run(
        `const l = document.querySelector('[data-testid="stats-lines"]').getBoundingClientRect();
         const r = [...document.querySelectorAll('[data-testid="stats-value"]')].at(-1).getBoundingClientRect();
         return r.bottom <= l.bottom + 1;`,
      );
      assert.ok(last, "the last line scrolls into view");
    }
    await viewer.click('[data-testid="stats-close"]');

    // The pointer rests on the indicator until the toolbar hides and the indicator fades; a
    // press there then reaches the remote machine, and the panel stays closed.
    const box = await viewer.run(
      `const r = document.querySelector('[data-testid="quality-indicator"]').getBoundingClientRect();
       return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    );
    const [ox, oy] = await viewer.viewportOrigin();
    xdotool("mousemove", String(Math.round(ox + box.x)), String(Math.round(oy + box.y)));
    await waitFor(
      "the indicator to fade",
      async () => (await viewer.run(`return document.querySelector('[data-testid="quality-indicator"]').dataset.faded`)) === "true",
      { timeoutMs: 15000 },
    );
    xdotool("mousedown", "1");
    try {
      await waitFor("the agent to see the button down", async () => (await agentView(server.url, token, sessionId)).button_down);
    } finally {
      xdotool("mouseup", "1");
    }
    assert.equal(await viewer.run(`return !!document.querySelector('[data-testid="stats-panel"]')`), false);
  } finally {
    await viewer.close();
    await server.stop();
  }
});
