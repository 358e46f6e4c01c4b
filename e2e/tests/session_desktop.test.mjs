// The session screen as a desktop window: the real window's title names the machine, and a
// close request from the window system during a live session asks the user first.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer, apiToken, requestClose, startDevserver, waitFor, windowShown, xdotool } from "../lib/harness.mjs";

let server;
let viewer;
let token;

before(async () => {
  server = await startDevserver("devserver-session-desktop", ["--demo"]);
  viewer = await Viewer.launch("session-desktop");
  token = await apiToken(server.url);
});

after(async () => {
  await viewer?.close();
  await server?.stop();
});

// The name the relay gives the machine the session screen's address points at.
async function machineNameOfSession() {
  const machineId = decodeURIComponent(new URL(await viewer.session.currentUrl()).pathname.split("/").at(-1));
  const response = await fetch(`${server.url}/api/machines`, { headers: { Authorization: `Bearer ${token}` } });
  const listed = await response.json();
  const machines = Array.isArray(listed) ? listed : listed.machines;
  const machine = machines.find((m) => m.id === machineId);
  assert.ok(machine, `machine ${machineId} in ${JSON.stringify(listed)}`);
  return machine.machine_name;
}

const streamsEnded = () => (server.output.match(/connection ended after/g) ?? []).length;

const windowTitleIs = (id, title) => waitFor(`the window title "${title}"`, () => xdotool("getwindowname", id) === title);

async function openFirstOnlineMachine() {
  const machine = '[data-testid="machine-row"][data-online="true"]';
  await viewer.waitForElement(machine);
  await viewer.click(machine);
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
