// The networks people are on: a session behind an HTTP proxy (API calls and the stream both
// tunnel through it, no_proxy exempts hosts), and a system that wakes from sleep (the stream is
// taken as lost at once instead of after the connection's own time limit).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer, agentView, apiToken, serverApi, startDevserver, waitFor } from "../lib/harness.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";
import { startConnectProxy } from "../lib/connect_proxy.mjs";
import { startSystemBusWithLogind } from "../lib/system_bus.mjs";

let server;
let token;
let proxy;
let systemBus;
const viewers = [];

// The proxy's user and password, percent-encoded in the variable as a user would write them.
const CREDENTIALS = "viewer:p@ss:w rd";
const proxyVariable = () => `http://viewer:p%40ss%3Aw%20rd@127.0.0.1:${proxy.port}`;
// Only the proxy knows this name: a connection that did not go through it cannot reach the relay.
const HIDDEN_HOST = "relay.invalid";

before(async () => {
  server = await startDevserver("devserver-networks", ["--demo"]);
  token = await apiToken(server.url);
  proxy = await startConnectProxy({ hosts: { [HIDDEN_HOST]: "127.0.0.1" } });
  systemBus = await startSystemBusWithLogind("networks");
});

after(async () => {
  for (const viewer of viewers) await viewer.close();
  await systemBus?.stop();
  await proxy?.stop();
  await server?.stop();
});

// The test run exports no_proxy for loopback; each viewer here says exactly what it has.
async function launch(name, env) {
  const viewer = await Viewer.launch(name, {
    env: { https_proxy: undefined, HTTPS_PROXY: undefined, all_proxy: undefined, ALL_PROXY: undefined, NO_PROXY: undefined, ...env },
  });
  viewers.push(viewer);
  return viewer;
}

const overlayPhase = (viewer) =>
  viewer.run(`const el = document.querySelector('[data-testid="reconnect-overlay"]'); return el ? el.dataset.phase : null;`);

async function expectMovingPicture(viewer, label) {
  const start = await picturesDrawn(viewer);
  await waitFor(`a moving picture ${label}`, async () => (await picturesDrawn(viewer)) >= Math.max(start, 0) + 30, { timeoutMs: 20000 });
}

test("behind a proxy, sign-in, the machine list and the stream all go through it", async () => {
  // Loopback stays exempt: WebKitWebDriver reaches the viewer's engine there, by the same variables.
  const viewer = await launch("proxy", { http_proxy: proxyVariable(), no_proxy: "127.0.0.1" });
  const hiddenUrl = server.url.replace("127.0.0.1", HIDDEN_HOST);

  // Wrong credentials first: the proxy's refusal is a plain sentence that never shows the password.
  proxy.credentials = "viewer:another";
  await viewer.fill("#login-server-url", hiddenUrl);
  await viewer.fill("#login-username", "demo");
  await viewer.fill("#login-password", "demo1234");
  await viewer.submit('[data-testid="login-form"]');
  const refusal = await viewer.waitForText('[data-testid="login-error"]', `the proxy 127.0.0.1:${proxy.port} did not accept the credentials (status 407)`);
  assert.doesNotMatch(refusal, /p@ss|p%40ss/);
  assert.equal(proxy.tunnels.length, 0);
  await viewer.screenshot("proxy-refused");

  proxy.credentials = CREDENTIALS;
  const sessionId = await viewer.signInAndOpenSession(hiddenUrl, { online: "2 of 3 online" });
  await expectMovingPicture(viewer, "through the proxy");
  assert.ok((await agentView(server.url, token, sessionId)).short_code, "the stream is sealed inside the tunnel");
  await viewer.screenshot("proxy-session");

  const firstLines = proxy.tunnels.map((tunnel) => tunnel.first ?? "");
  for (const expected of [/^POST \/api\/auth\/login /, /^GET \/api\/machines /, /^POST \/api\/sessions\/create /, /^GET \/ws\/viewer\?/]) {
    assert.ok(firstLines.some((line) => expected.test(line)), `${expected} went through the proxy: ${JSON.stringify(firstLines.map((l) => l.slice(0, 40)))}`);
  }
  assert.ok(proxy.tunnels.every((tunnel) => tunnel.target === `${HIDDEN_HOST}:${new URL(server.url).port}`));
  assert.doesNotMatch(viewer.log, /p@ss|p%40ss|w rd|w%20rd/, "the proxy's password stays out of the log");
});

test("with no_proxy naming the relay nothing goes through the proxy, and a resume rejoins at once", async () => {
  proxy.credentials = null;
  proxy.tunnels.length = 0;
  proxy.refusals.length = 0;
  const viewer = await launch("resume", { http_proxy: proxyVariable(), no_proxy: "example.org, 127.0.0.1", ...systemBus.env });
  const sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await expectMovingPicture(viewer, "without the proxy");
  assert.deepEqual({ tunnels: proxy.tunnels.length, refusals: proxy.refusals.length }, { tunnels: 0, refusals: 0 });

  // The connection goes dead as after a suspend, then the system says it has resumed.
  const stalled = await serverApi(server.url, "POST", `/api/dev/stall?session_id=${encodeURIComponent(sessionId)}`, { token });
  assert.equal(stalled.status, 200);
  const before = await picturesDrawn(viewer);
  const resumedAt = Date.now();
  await systemBus.resume();
  await waitFor("the lost-stream notice after the resume", async () => (await overlayPhase(viewer)) !== null, { timeoutMs: 5000 });
  const noticeMs = Date.now() - resumedAt;
  await viewer.screenshot("resumed-reconnecting");
  // The connection's own limit would take 15 s; a hang is what this bound catches.
  await waitFor("pictures again after the resume", async () => (await overlayPhase(viewer)) === null && (await picturesDrawn(viewer)) !== before, {
    timeoutMs: 12000,
  });
  console.log(`resume: notice after ${noticeMs} ms, pictures again after ${Date.now() - resumedAt} ms`);
  await expectMovingPicture(viewer, "after the resume");
  assert.equal(proxy.tunnels.length, 0, "the reconnect did not take the proxy either");
  assert.match(viewer.log, /Network: resume, the stream is taken as lost/);
});
