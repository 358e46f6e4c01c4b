// The session screen as a desktop window: the real window's title names the machine, a close
// request from the window system during a live session asks the user first, and full screen
// follows real input.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer, apiToken, requestClose, serverApi, startDevserver, waitFor, windowShown, xdotool } from "../lib/harness.mjs";

let server;
let viewer;
let token;
const viewers = [];

before(async () => {
  server = await startDevserver("devserver-session-desktop", ["--demo"]);
  viewer = await Viewer.launch("session-desktop");
  viewers.push(viewer);
  token = await apiToken(server.url);
});

after(async () => {
  for (const each of viewers) await each.close();
  await server?.stop();
});

// The name the relay gives the machine the session screen's address points at.
async function machineNameOfSession() {
  const machineId = decodeURIComponent(new URL(await viewer.session.currentUrl()).pathname.split("/").at(-1));
  const response = await serverApi(server.url, "GET", "/api/machines", { token });
  const listed = await response.json();
  const machines = Array.isArray(listed) ? listed : listed.machines;
  const machine = machines.find((m) => m.id === machineId);
  assert.ok(machine, `machine ${machineId} in ${JSON.stringify(listed)}`);
  return machine.machine_name;
}

const streamsEnded = () => (server.output.match(/connection ended after/g) ?? []).length;

const windowTitleIs = (id, title) => waitFor(`the window title "${title}"`, () => xdotool("getwindowname", id) === title);

async function openFirstOnlineMachine() {
  await viewer.openOnlineMachine();
  await viewer.waitForElement('[data-testid="video-view"]');
}

test("the window title names the machine during a session and goes back after disconnect", async () => {
  const id = viewer.windowId();
  await windowTitleIs(id, "Velmora");
  await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  const name = await machineNameOfSession();
  await windowTitleIs(id, `${name} - Velmora`);

  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "of 3 online");
  await windowTitleIs(id, "Velmora");
});

test("closing the window in a live session asks first; Cancel keeps it, Close ends session and window", async () => {
  const id = viewer.windowId();
  await openFirstOnlineMachine();
  const name = await machineNameOfSession();
  await windowTitleIs(id, `${name} - Velmora`);

  requestClose(id);
  await viewer.waitForElement('[data-testid="close-dialog"]');
  assert.equal(windowShown(id), true, "the window stays while the user decides");
  await viewer.click('[data-testid="close-cancel"]');
  await waitFor("the dialog to go", async () => !(await viewer.run(`return !!document.querySelector('[data-testid="close-dialog"]')`)));
  assert.match(await viewer.session.currentUrl(), /\/session\//, "still in the session");
  assert.equal(windowShown(id), true);
  assert.equal(xdotool("getwindowname", id), `${name} - Velmora`);

  const endedBefore = streamsEnded();
  requestClose(id);
  await viewer.waitForElement('[data-testid="close-dialog"]');
  // Not awaited: the page goes with the window, so the click's answer may never reach the driver.
  viewer.click('[data-testid="close-confirm"]').catch(() => {});
  await waitFor("the window to close", () => !windowShown(id), { timeoutMs: 20000 });
  // Under the driver the process outlives its window (automation holds it), so the stream's end
  // at the relay tells that the session went with it.
  await waitFor("the relay to see the stream end", () => streamsEnded() > endedBefore);
  assert.match(viewer.log, /Close requested during a live session/);
});

// Full screen here is the page's own: this display has no window manager to make the window
// cover the screen, so the page's state and the button are what is checked.
test("the toolbar's button enters full screen; a real Escape leaves it and the button follows", async () => {
  const fullscreen = await Viewer.launch("session-desktop-fullscreen");
  viewers.push(fullscreen);
  await fullscreen.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  const id = fullscreen.windowId();
  xdotool("windowfocus", "--sync", id);
  const button = '[data-testid="fullscreen-button"]';
  await fullscreen.waitForElement(button);
  const shown = () =>
    fullscreen.run(
      "return [!!document.fullscreenElement, document.querySelector(arguments[0]).getAttribute('aria-label')]",
      button,
    );
  assert.deepEqual(await shown(), [false, "Fullscreen"]);

  // A real click, so the engine sees the user's gesture. The bar is centred and the lock gains its
  // label once the stream is sealed, moving the button: it is measured after that.
  await fullscreen.waitForElement('[data-testid="encryption-lock"][data-state="encrypted"]');
  const [ox, oy] = await fullscreen.viewportOrigin();
  // The movements show the toolbar; the button is read once it has slid fully in.
  await waitFor("the toolbar in place", () =>
    fullscreen.run(
      `const bar = document.querySelector('[data-testid="toolbar"]');
       return bar.dataset.shown === "true" && bar.getBoundingClientRect().top >= 0;`,
    ),
  );
  const [bx, by] = await fullscreen.run(
    "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];",
    button,
  );
  xdotool("mousemove", String(Math.round(ox + bx)), String(Math.round(oy + by)), "click", "1");
  await waitFor("full screen", async () => JSON.stringify(await shown()) === JSON.stringify([true, "Exit fullscreen"]));

  xdotool("key", "Escape");
  await waitFor("full screen to end", async () => JSON.stringify(await shown()) === JSON.stringify([false, "Fullscreen"]));
  assert.match(await fullscreen.session.currentUrl(), /\/session\//, "Escape leaves full screen, not the session");
});
