// The stream reaches the page pushed as bytes in one response per stream: pictures flow through
// it, and a reload of the page mid-stream or a stop and a new start leave no stale reader behind
// (each new stream's response ends the old one and the pictures flow again).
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

const responsesOpened = () => viewer.log.split("\n").filter((line) => line.includes("Stream response opened")).length;

async function picturesFlow(label) {
  const start = await picturesDrawn(viewer);
  await waitFor(`pictures ${label}`, async () => (await picturesDrawn(viewer)) >= Math.max(start, 0) + 60, { timeoutMs: 60000 });
}

test("pictures come through the pushed response, after a reload and after a stop and a new start", async () => {
  const sessionId = await viewer.signInAndOpenSession(server.url);
  await picturesFlow("at first");
  assert.equal(responsesOpened(), 1);
  assert.equal(await viewer.run(`return localStorage.getItem("velmora.streamPath")`), null);

  await viewer.run("setTimeout(() => location.reload(), 0)");
  await picturesFlow("after a reload");
  assert.ok(responsesOpened() >= 2, "the reloaded page reads a response of its own");

  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");
  const before = responsesOpened();
  await viewer.openOnlineMachine();
  await picturesFlow("after a new start");
  assert.equal(responsesOpened(), before + 1);

  // Nothing was lost on the way while the pictures flowed.
  const view = await agentView(server.url, token, sessionId);
  assert.equal(view.decrypt_failures, 0);
  const health = await viewer.run(`return { ...document.querySelector('[data-testid="quality-indicator"]').dataset }`);
  assert.equal(Number(health.droppedVideo ?? 0), 0);
});
