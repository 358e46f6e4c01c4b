// Keyboard capture on a desktop whose window manager keeps Alt+Tab for itself: while the
// session screen has the keyboard, Alt+Tab goes to the remote machine; the release chord
// gives the desktop its shortcuts back.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { agentView, sleep, underWindowManager, waitFor, xdotool } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import { keysSince as keyLog, withoutRepeats } from "../lib/key_log.mjs";

const VK_TAB = 0x09;
const VK_ALT = 0x12;

let server;
let viewer;
let token;
let sessionId;

underWindowManager();

before(async () => ({ server, viewer, token } = await openFixture("keyboard-capture")));

after(() => closeFixture({ server, viewer }));

const agent = () => agentView(server.url, token, sessionId);

const captureStates = async () =>
  (await viewer.events("velmora-keyboard-capture")).map((event) => event.detail.active);

const toolbarShown = () => viewer.run(`return document.querySelector('[data-testid="toolbar"]').dataset.shown === "true"`);

// The key events the agent received since `mark` (an earlier view of it), as [key, released],
// a held key's repeats counted once.
const keysSince = async (mark) => withoutRepeats(keyLog(await agent(), mark));

const pressAltTab = () => xdotool("keydown", "alt", "keydown", "Tab");
const releaseAltTab = () => xdotool("keyup", "Tab", "keyup", "alt");

test("with the keyboard captured, Alt+Tab reaches the remote machine", async () => {
  await viewer.recordShellEvents();
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  xdotool("windowactivate", "--sync", viewer.windowId());
  await waitFor("the window to hold back the desktop's shortcuts", async () => (await captureStates()).at(-1) === true);
  await viewer.waitForElement('[data-testid="keyboard-capture"][data-active="true"]');

  const mark = await agent();
  pressAltTab();
  try {
    await waitFor("Tab at the agent with Alt held", async () => (await keysSince(mark)).length >= 2);
  } finally {
    releaseAltTab();
  }
  const altTab = [[VK_ALT, false], [VK_TAB, false], [VK_TAB, true], [VK_ALT, true]];
  await waitFor("Alt+Tab at the agent", async () => (await keysSince(mark)).length >= altTab.length);
  assert.deepEqual(await keysSince(mark), altTab);
});

test("the release chord gives the desktop its shortcuts back and shows the toolbar", async () => {
  await waitFor("the toolbar to hide", async () => !(await toolbarShown()), { timeoutMs: 10000 });
  xdotool("key", "ctrl+alt+shift");
  await waitFor("the window to let the shortcuts go", async () => (await captureStates()).at(-1) === false);
  assert.equal(await toolbarShown(), true);
  await viewer.waitForElement('[data-testid="keyboard-capture"][data-active="false"]');

  // The keys are the toolbar's now, and Tab with Alt is the window manager's: nothing reaches
  // the remote machine, not even a lone release.
  const mark = await agent();
  pressAltTab();
  try {
    await sleep(500);
  } finally {
    releaseAltTab();
  }
  await sleep(500);
  const keys = await keysSince(mark);
  assert.deepEqual(keys, [], `keys reached the remote machine: ${JSON.stringify(keys)}`);
});
