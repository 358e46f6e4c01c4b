// The session screen driven as a person does, with real X input under a window manager: keys
// arrive at the agent as pressed, the toolbar stays under the hand and its clicks stay local,
// and after the release chord the keyboard alone walks the toolbar and answers our questions.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import {
  agentView,
  requestClose,
  setKeyboardLayout,
  sleep,
  underWindowManager,
  waitFor,
  xdotool,
} from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import { keysSince as keyLog } from "../lib/key_log.mjs";

const VK_SHIFT = 0x10;
const VK_CONTROL = 0x11;
const VK_MENU = 0x12;
const VK_ESCAPE = 0x1b;
const VK_E = 0x45;
const VK_Q = 0x51;
const VK_LWIN = 0x5b;
const VK_APPS = 0x5d;
const VK_F10 = 0x79;
// Longer than the toolbar's rest before it hides.
const TOOLBAR_REST_MS = 4000;

let server;
let viewer;
let token;
let sessionId;

underWindowManager();

before(async () => ({ server, viewer, token } = await openFixture("session-keyboard")));

after(() => closeFixture({ server, viewer }));

const agent = () => agentView(server.url, token, sessionId);

// The key events the agent received since `mark` (an earlier view of it), as [key, released].
const keysSince = async (mark) => keyLog(await agent(), mark);

// The same with the extended flag: [key, released, extended].
const strokesSince = async (mark) => keyLog(await agent(), mark, ["key", "released", "extended"]);

const keyboardCaptured = () => viewer.waitForElement('[data-testid="keyboard-capture"][data-active="true"]');
const inFullscreen = () => viewer.run("return !!document.fullscreenElement");

const focused = () =>
  viewer.run(`const el = document.activeElement;
              return el && el !== document.body ? el.dataset.testid ?? el.getAttribute("aria-label") ?? el.tagName : null;`);

// Where the viewport's top-left corner is on the X screen: a real pointer movement to a known
// point, and where the page saw it land (GTK 4 gives the page no screen coordinates). Two
// movements 10 pixels apart, the second sent once the page has seen the first, so the point the
// page reports is known to be the second one and not a late view of the first.
async function viewportOrigin() {
  await viewer.run(`window.__moves = []; addEventListener("mousemove", (e) => window.__moves.push([e.clientX, e.clientY]));`);
  const moves = () => viewer.run("return window.__moves");
  const geometry = xdotool("getwindowgeometry", "--shell", viewer.windowId());
  const at = [Number(geometry.match(/X=(\d+)/)[1]) + 300, Number(geometry.match(/Y=(\d+)/)[1]) + 300];
  xdotool("mousemove", String(at[0] - 10), String(at[1] - 10));
  await waitFor("a real pointer movement", async () => (await moves()).length > 0);
  xdotool("mousemove", String(at[0]), String(at[1]));
  const seen = await waitFor("the page to see the second movement", async () => {
    const all = await moves();
    const [x, y] = all.at(-1);
    return all.some(([px, py]) => px === x - 10 && py === y - 10) && [x, y];
  });
  return [at[0] - seen[0], at[1] - seen[1]];
}

const toolbarShown = () => viewer.run(`return document.querySelector('[data-testid="toolbar"]').dataset.shown === "true"`);

// Where the middle of a toolbar control is on the screen while the bar is in place.
async function placeOnScreen(css) {
  // The movements that find the viewport also bring the toolbar back; its slide must be over.
  const [ox, oy] = await viewportOrigin();
  await waitFor("the toolbar in place", () =>
    viewer.run(
      `const bar = document.querySelector('[data-testid="toolbar"]');
       return bar.dataset.shown === "true" && bar.getBoundingClientRect().top === 0;`,
    ),
  );
  const box = await viewer.run(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return [r.left + r.width / 2, r.top + r.height / 2];`,
    css,
  );
  return [Math.round(ox + box[0]), Math.round(oy + box[1])];
}

test("Super and Super+E reach the agent as the Windows key", async () => {
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  xdotool("windowactivate", "--sync", viewer.windowId());
  await viewer.waitForElement('[data-testid="keyboard-capture"][data-active="true"]');
  await waitFor("the stream", async () => (await agent()).connections > 0);
  // The lock is enabled and gains its label once the stream is sealed, which changes the bar's
  // controls and moves them: the cases below start from the bar in that state.
  await viewer.waitForElement('[data-testid="encryption-lock"][data-state="encrypted"]');

  const mark = await agent();
  xdotool("keydown", "super", "keydown", "e", "keyup", "e", "keyup", "super");
  const want = [[VK_LWIN, false], [VK_E, false], [VK_E, true], [VK_LWIN, true]];
  await waitFor("Super+E at the agent", async () => (await keysSince(mark)).length >= want.length);
  assert.deepEqual(await keysSince(mark), want);
  // They came through the backend's input socket, which the page opened without a refusal.
  assert.match(viewer.log, /Input socket connected/);
  assert.doesNotMatch(viewer.log, /Input socket: refused/);
});

test("the toolbar stays under a resting pointer, and a click on it never reaches the agent", async () => {
  // As a user reaches for the hidden bar: the pointer goes where Mute will be, the bar slides in
  // under it, and the pointer rests there.
  const mute = await placeOnScreen('[data-testid="mute-button"]');
  await waitFor("the toolbar to hide", async () => !(await toolbarShown()), { timeoutMs: 10000 });
  xdotool("mousemove", String(mute[0]), String(mute[1]));
  await waitFor("the toolbar to come back", toolbarShown);
  await sleep(TOOLBAR_REST_MS);
  assert.equal(await toolbarShown(), true, "the toolbar slid away under the resting pointer");

  const mark = await agent();
  xdotool("click", "1");
  await viewer.waitForElement('[data-testid="mute-button"][aria-label="Unmute"]');
  assert.equal((await agent()).mouse_events, mark.mouse_events, "the click reached the agent");
  assert.equal(await focused(), null, "a click took the keys off the remote machine");
  xdotool("click", "1"); // sound back on
  await viewer.waitForElement('[data-testid="mute-button"][aria-label="Mute"]');
});

test("after the release chord Tab walks the toolbar, and Escape hands the keyboard back", async () => {
  xdotool("key", "ctrl+alt+shift");
  const controls = await viewer.run(
    `return [...document.querySelectorAll('[data-testid="toolbar"] button:not([disabled])')].map((b) => b.dataset.testid);`,
  );
  await waitFor("the first control to have the focus", async () => (await focused()) === controls[0]);
  await viewer.waitForElement('[data-testid="keyboard-capture"][data-active="false"]');
  // The chord's own modifiers went down on the remote machine (and were let go); from here on
  // no key goes there.
  await sleep(300);
  const mark = await agent();
  const walked = [controls[0]];
  for (let i = 1; i < 4; i++) {
    xdotool("key", "Tab");
    walked.push(await waitFor("the focus to move", async () => {
      const now = await focused();
      return now !== walked.at(-1) && now;
    }));
  }
  assert.deepEqual(walked, controls.slice(0, 4));
  assert.equal(
    await viewer.run("return getComputedStyle(document.activeElement).boxShadow !== 'none'"),
    true,
    "the focused control shows no ring",
  );

  xdotool("key", "Escape");
  await waitFor("the keyboard back with the remote machine", async () => (await focused()) === null);
  await viewer.waitForElement('[data-testid="keyboard-capture"][data-active="true"]');
  await sleep(300);
  assert.deepEqual(await keysSince(mark), [], "keys reached the agent while the toolbar had them");

  // Typing goes to the remote machine again.
  xdotool("key", "e");
  await waitFor("E at the agent", async () => (await keysSince(mark)).length >= 2);
  assert.deepEqual(await keysSince(mark), [[VK_E, false], [VK_E, true]]);
});

test("Escape closes the close question without a key reaching the agent", async () => {
  await viewer.recordShellEvents();
  requestClose(viewer.windowId());
  await viewer.waitForElement('[data-testid="close-dialog"]');
  await waitFor("the default choice to have the focus", async () => (await focused()) === "close-cancel");

  const mark = await agent();
  xdotool("key", "Escape");
  await waitFor("the question to go", async () => !(await viewer.run(`return !!document.querySelector('[data-testid="close-dialog"]')`)));
  await sleep(300);
  assert.deepEqual(await keysSince(mark), []);
  assert.ok((await viewer.session.currentUrl()).includes("/session/"), "the session was left");
});

test("AltGr+Q and AltGr+E under a German layout reach the agent as a Windows keyboard sends them", async () => {
  await keyboardCaptured();
  setKeyboardLayout("de");
  try {
    const mark = await agent();
    xdotool("keydown", "ISO_Level3_Shift", "key", "q", "key", "e", "keyup", "ISO_Level3_Shift");
    // Left Control, then right Alt marked extended; let go in reverse. A plain Alt would be a
    // menu shortcut on the remote machine instead of "@" and "€".
    const want = [
      [VK_CONTROL, false, false],
      [VK_MENU, false, true],
      [VK_Q, false, false],
      [VK_Q, true, false],
      [VK_E, false, false],
      [VK_E, true, false],
      [VK_MENU, true, true],
      [VK_CONTROL, true, false],
    ];
    await waitFor("AltGr+Q and AltGr+E at the agent", async () => (await strokesSince(mark)).length >= want.length);
    assert.deepEqual(await strokesSince(mark), want);
  } finally {
    setKeyboardLayout("us");
  }
  // The left Alt is still a plain Alt.
  const mark = await agent();
  xdotool("keydown", "alt", "key", "e", "keyup", "alt");
  await waitFor("Alt+E at the agent", async () => (await strokesSince(mark)).length >= 4);
  assert.deepEqual(await strokesSince(mark), [
    [VK_MENU, false, false],
    [VK_E, false, false],
    [VK_E, true, false],
    [VK_MENU, true, false],
  ]);
});

test("Shift+F10 and the Menu key open no menu of the engine: every key that went down comes up", async () => {
  await keyboardCaptured();
  const mark = await agent();
  xdotool("keydown", "shift", "key", "F10", "keyup", "shift");
  xdotool("key", "Menu");
  // Typed after them, so that a menu holding the keys would keep this from the agent too.
  xdotool("key", "e");
  const want = [
    [VK_SHIFT, false],
    [VK_F10, false],
    [VK_F10, true],
    [VK_SHIFT, true],
    [VK_APPS, false],
    [VK_APPS, true],
    [VK_E, false],
    [VK_E, true],
  ];
  await waitFor("the keys at the agent", async () => (await keysSince(mark)).length >= want.length);
  await viewer.screenshot("after-menu-keys");
  assert.deepEqual(await keysSince(mark), want);
  assert.equal(await viewer.run(`return document.querySelector('[data-testid="keyboard-capture"]').dataset.active`), "true");
});

test("in full screen Escape goes to the agent, and held for 2 s it leaves full screen", async () => {
  await keyboardCaptured();
  xdotool("key", "ctrl+alt+shift+f");
  await waitFor("full screen", inFullscreen);
  await viewer.waitForText('[data-testid="chord-hint"]', /hold it for 2 seconds to leave full screen/);
  await sleep(300);

  let mark = await agent();
  xdotool("key", "Escape");
  await waitFor("Escape at the agent", async () => (await keysSince(mark)).length >= 2);
  assert.deepEqual(await keysSince(mark), [[VK_ESCAPE, false], [VK_ESCAPE, true]]);
  assert.equal(await inFullscreen(), true, "a short Escape left full screen");

  mark = await agent();
  xdotool("keydown", "Escape");
  await waitFor("full screen to end", async () => !(await inFullscreen()), { timeoutMs: 10000 });
  xdotool("keyup", "Escape");
  await waitFor("the release at the agent", async () => (await keysSince(mark)).at(-1)?.[1] === true);
  const held = await keysSince(mark);
  assert.ok(held.every(([key]) => key === VK_ESCAPE), JSON.stringify(held));
  assert.deepEqual(held.at(-1), [VK_ESCAPE, true]);
  assert.ok((await viewer.session.currentUrl()).includes("/session/"), "Escape left the session");
});
