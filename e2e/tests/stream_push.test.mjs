// The stream reaches the page pushed as bytes, on the backend's stream socket or in one response
// per stream: pictures flow through either, and a reload of the page mid-stream or a stop and a
// new start leave no stale reader behind (each new reader ends the old one and the pictures flow
// again).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { agentView, waitFor } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";

let server;
let viewer;
let token;

before(async () => ({ server, viewer, token } = await openFixture("stream-push")));

after(() => closeFixture({ server, viewer }));

// Each way the stream is pushed, and the log line that says the backend opened one.
const WAYS = [
  { name: "stream socket", path: null, opened: "Stream socket connected" },
  { name: "pushed response", path: "response", opened: "Stream response opened" },
];

const timesLogged = (line) => viewer.log.split("\n").filter((l) => l.includes(line)).length;

async function picturesFlow(label) {
  const start = await picturesDrawn(viewer);
  await waitFor(`pictures ${label}`, async () => (await picturesDrawn(viewer)) >= Math.max(start, 0) + 60, { timeoutMs: 60000 });
}

let sessionId = null;

for (const way of WAYS) {
  test(`pictures come through the ${way.name}, after a reload and after a stop and a new start`, async () => {
    const opened = () => timesLogged(way.opened);
    const before = opened();
    if (sessionId === null) {
      sessionId = await viewer.signInAndOpenSession(server.url);
    } else {
      await viewer.run(`localStorage.setItem("velmora.streamPath", arguments[0])`, way.path);
      await viewer.openOnlineMachine();
    }
    await picturesFlow("at first");
    // Which readers the backend saw, should the count be off.
    const readers = () => viewer.log.split("\n").filter((l) => /Stream (socket|response)|Stream error/.test(l)).slice(-6).join("\n");
    assert.equal(opened(), before + 1, readers());
    assert.equal(await viewer.run(`return localStorage.getItem("velmora.streamPath")`), way.path);

    await viewer.run("setTimeout(() => location.reload(), 0)");
    await picturesFlow("after a reload");
    assert.ok(opened() >= before + 2, "the reloaded page reads the stream on its own");

    await viewer.click('[data-testid="disconnect-button"]');
    await viewer.waitForText('[data-testid="online-count"]', "online");
    const beforeNew = opened();
    await viewer.openOnlineMachine();
    await picturesFlow("after a new start");
    assert.equal(opened(), beforeNew + 1, readers());

    // Nothing was lost on the way while the pictures flowed.
    const view = await agentView(server.url, token, sessionId);
    assert.equal(view.decrypt_failures, 0);
    const health = await viewer.run(`return { ...document.querySelector('[data-testid="quality-indicator"]').dataset }`);
    assert.equal(Number(health.droppedVideo ?? 0), 0);

    await viewer.click('[data-testid="disconnect-button"]');
    await viewer.waitForText('[data-testid="online-count"]', "online");
  });
}
