// Faults on a live session in the real window: a connection that closes, resets or stalls is
// noticed and rejoined without the user, and video lost in transit never reaches the screen as a
// broken picture.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  Viewer,
  agentView,
  apiToken,
  freePort,
  serverApi,
  setFaults,
  startDevserver,
  waitFor,
} from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import { picturesDrawn, streamHealth } from "../lib/session_screen.mjs";
import { sceneCheck } from "../lib/scene.mjs";

let server;
let viewer;
let token;

before(async () => ({ server, viewer, token } = await openFixture("resilience")));

after(() => closeFixture({ server, viewer }));


const overlayPhase = () =>
  viewer.run(`const el = document.querySelector('[data-testid="reconnect-overlay"]'); return el ? el.dataset.phase : null;`);
const pictures = () => picturesDrawn(viewer);
const health = () => streamHealth(viewer);

// Opens the first online machine from the list (signing in the first time) and returns the
// session id once the agent has joined and finished its key exchange.
let signedIn = false;
async function openSession() {
  if (signedIn && (await viewer.session.currentUrl()).includes("/session/")) await leaveSession();
  let sessionId;
  if (signedIn) {
    sessionId = await viewer.openOnlineMachine();
  } else {
    sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
    signedIn = true;
  }
  await waitFor("the agent's key exchange", async () => (await agentView(server.url, token, sessionId)).short_code);
  return sessionId;
}

async function leaveSession() {
  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "of 3 online");
}

// The overlay goes away by itself and pictures are drawn again.
async function expectRejoined(label) {
  const before = await pictures();
  await waitFor(`the overlay to go after ${label}`, async () => (await overlayPhase()) === null && (await pictures()) !== before, {
    timeoutMs: 15000,
  });
  const resumed = await pictures();
  await waitFor(`pictures after ${label}`, async () => (await pictures()) >= resumed + 30, { timeoutMs: 10000 });
}

for (const { fault, faults } of [
  { fault: "a close frame", faults: { close_after: 500 } },
  { fault: "a TCP reset", faults: { break_after: 500 } },
]) {
  test(`after ${fault} the session rejoins by itself`, async () => {
    await setFaults(server.url, token, faults);
    try {
      await openSession();
    } finally {
      // The rejoin reads the switches again; it must find a healthy connection.
      await setFaults(server.url, token, {});
    }
    await waitFor(`the reconnect overlay after ${fault}`, async () => (await overlayPhase()) !== null, { timeoutMs: 15000 });
    await viewer.screenshot(`reconnecting-${faults.close_after ? "close" : "reset"}`);
    await expectRejoined(fault);
    await leaveSession();
  });
}

// The relay forgets the session once its first connection ends: the rejoin is closed before any
// message or refused with 404, and the page goes on at once with a new session.
for (const forget of ["close", "refuse"]) {
  test(`a relay that forgot the session (${forget}) is answered with a new session`, async () => {
    await setFaults(server.url, token, { close_after: 300, forget_sessions: forget });
    let oldId;
    try {
      oldId = await openSession();
    } finally {
      // The joins to come meet the forgetting relay, not another close.
      await setFaults(server.url, token, { forget_sessions: forget });
    }
    try {
      const sessionOf = async () => new URL(await viewer.session.currentUrl()).searchParams.get("sessionId");
      const newId = await waitFor("a new session in the address", async () => {
        const id = await sessionOf();
        return id !== oldId && id;
      });
      await expectRejoined(`a forgotten session (${forget})`);
      assert.equal(await sessionOf(), newId, "one new session, kept");
      // The old id was asked for once, not again and again.
      const old = await agentView(server.url, token, oldId);
      assert.deepEqual({ connections: old.connections, forgotten: old.forgotten_joins }, { connections: 1, forgotten: 1 });
      assert.ok((await agentView(server.url, token, newId)).short_code, "the new session is sealed");
    } finally {
      await setFaults(server.url, token, {});
    }
    await leaveSession();
  });
}

test("after video lost in transit the pictures keep coming and stay whole", async () => {
  // Pictures 10..40 never arrive; the encoder's next key frame is picture 61.
  await setFaults(server.url, token, { drop_video: [10, 40] });
  let sessionId;
  try {
    sessionId = await openSession();
  } finally {
    await setFaults(server.url, token, {});
  }
  await waitFor("the agent to pass the gap", async () => (await agentView(server.url, token, sessionId)).video_fault_dropped === 31, {
    timeoutMs: 10000,
  });
  // Every picture from the gap until well past the next key frame is whole.
  let checks = 0;
  while ((await pictures()) < 90) {
    const scene = await sceneCheck(viewer);
    assert.ok(scene.off > scene.flat * 0.95, `the flat block keeps its colour: ${JSON.stringify(scene)}`);
    assert.ok(scene.orange > 5000 && scene.orange < 7500, `one whole moving block: ${JSON.stringify(scene)}`);
    assert.equal(await overlayPhase(), null, "a gap is not a lost connection");
    checks += 1;
    assert.ok(checks < 2000, "pictures stopped after the gap");
  }
  // No message went missing on the way, so only frame_num can have told the page of the gap.
  await waitFor("the deltas after the gap to be counted as skipped", async () => Number((await health()).skippedVideo) > 0, {
    timeoutMs: 5000,
  });
  await viewer.screenshot("after-gap");
  await leaveSession();
});

test("a stalled connection is noticed and rejoined", async () => {
  const sessionId = await openSession();
  await waitFor("pictures", async () => (await pictures()) >= 10, { timeoutMs: 15000 });
  const response = await serverApi(server.url, "POST", `/api/dev/stall?session_id=${encodeURIComponent(sessionId)}`, { token });
  assert.equal(response.status, 200);
  // Named long before the connection's own limit: the figures at zero, and a notice.
  const notice = await waitFor("the waiting notice after a stall", () =>
    viewer.run(`
      const el = document.querySelector('[data-testid="waiting-notice"]');
      if (!el) return null;
      return {
        text: el.textContent,
        quietMs: Number(el.dataset.quietMs),
        fps: document.querySelector('[data-testid="fps"]').textContent,
        bitrate: document.querySelector('[data-testid="bitrate"]').textContent,
        dot: document.querySelector('[data-testid="quality-dot"]').dataset.level,
        overlay: document.querySelector('[data-testid="reconnect-overlay"]') !== null,
      };`),
  );
  console.log(`stall: the notice came ${notice.quietMs} ms after the last message`);
  assert.deepEqual(
    { text: notice.text, fps: notice.fps, bitrate: notice.bitrate, dot: notice.dot, overlay: notice.overlay },
    { text: "Waiting for the remote machine...", fps: "0 fps", bitrate: "0.0 Mbps", dot: "red", overlay: false },
  );
  await viewer.screenshot("stall-waiting");
  // Noticed within 15 s; the wider bound only keeps a hang from stalling the suite.
  await waitFor("the reconnect overlay after a stall", async () => (await overlayPhase()) !== null, { timeoutMs: 25000 });
  await viewer.screenshot("stalled");
  await expectRejoined("a stall");
  assert.equal(await viewer.run(`return document.querySelector('[data-testid="waiting-notice"]') === null;`), true, "the notice went");
  await leaveSession();
});

test("a development server killed and started again is rejoined by itself", async () => {
  const accounts = path.join(mkdtempSync(path.join(tmpdir(), "velmora-e2e-accounts-")), "accounts.json");
  const port = await freePort();
  const args = ["--demo", "--accounts", accounts];
  let restartable = await startDevserver("devserver-restartable", args, { port });
  try {
    const url = restartable.url;
    const ownToken = await apiToken(url);
    // A window of its own, signed in to this server.
    await viewer.close();
    viewer = await Viewer.launch("resilience-restart");
    const sessionId = await viewer.signInAndOpenSession(url, { online: "2 of 3 online" });
    await waitFor("pictures", async () => (await pictures()) >= 10, { timeoutMs: 15000 });
    assert.ok((await agentView(url, ownToken, sessionId)).short_code);

    restartable.child.kill("SIGKILL");
    await restartable.exited;
    await waitFor("the reconnect overlay after the server went", async () => (await overlayPhase()) !== null, { timeoutMs: 15000 });
    restartable = await startDevserver("devserver-restartable", args, { port });
    await viewer.screenshot("server-restarted");
    await expectRejoined("a server restart");
  } finally {
    await restartable.stop();
  }
});
