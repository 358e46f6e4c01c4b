// Sign-up, sign-in, the machine list and a restart, in the real window against the
// development server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { makeHome, waitFor } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";

let server;
let viewer;
const home = makeHome("screens");
const account = { username: `e2e-${process.pid}`, email: `e2e-${process.pid}@example.com`, password: "pa55-word" };

before(async () => ({ server, viewer } = await openFixture("screens", { viewerOptions: { home } })));

after(() => closeFixture({ server, viewer }));

async function machineNames() {
  return viewer.run(
    `return [...document.querySelectorAll('[data-testid="machine-row"]')].map((row) => ({
       name: row.querySelector('[data-testid="machine-name"]').textContent,
       online: row.dataset.online === "true",
     }));`,
  );
}

test("create an account and land on the machine list", async () => {
  await viewer.waitForElement('[data-testid="login-form"]');
  await viewer.screenshot("sign-in");
  await viewer.fill("#login-server-url", server.url);
  await viewer.click('[data-testid="login-switch-mode"]');
  await viewer.fill("#login-username", account.username);
  await viewer.fill("#login-email", account.email);
  await viewer.fill("#login-password", account.password);
  await viewer.screenshot("create-account");
  await viewer.submit('[data-testid="login-form"]');

  await viewer.waitForText('[data-testid="online-count"]', "2 of 3 online");
  assert.equal(await viewer.text('[data-testid="header-username"]'), account.username);
  const rows = await machineNames();
  assert.equal(rows.length, 3);
  assert.deepEqual(
    rows.map((row) => row.online),
    [true, true, false],
    "online machines come first",
  );
  await viewer.screenshot("machine-list");
});

test("search filters by any part of the name, ignoring case", async () => {
  const [first] = await machineNames();
  const part = first.name.slice(1, 4).toUpperCase();
  await viewer.fill('input[placeholder="Search machines..."]', part);
  await waitFor("the filtered list", async () => {
    const rows = await machineNames();
    return rows.length > 0 && rows.every((row) => row.name.toUpperCase().includes(part)) && rows;
  });
  assert.equal(await viewer.text('[data-testid="online-count"]'), "2 of 3 online");
  await viewer.fill('input[placeholder="Search machines..."]', "no machine is called this");
  await waitFor("an empty filter result", async () => (await machineNames()).length === 0);
  await viewer.screenshot("search-no-match");
  await viewer.fill('input[placeholder="Search machines..."]', "");
});

test("signing out keeps the server URL and the user name", async () => {
  await viewer.click('[aria-label="Sign out"]');
  await viewer.waitForElement('[data-testid="login-form"]');
  assert.equal(await viewer.run("return document.querySelector('#login-server-url').value"), server.url);
  assert.equal(await viewer.run("return document.querySelector('#login-username').value"), account.username);
  assert.equal(await viewer.text('[data-testid="login-submit"]'), "Sign In");
  await viewer.screenshot("signed-out");
});

test("a wrong password shows the server's message", async () => {
  await viewer.fill("#login-username", account.username);
  await viewer.fill("#login-password", "not the password");
  await viewer.submit('[data-testid="login-form"]');
  const message = await viewer.waitForText('[data-testid="login-error"]', /./);
  assert.ok(message.length > 0);
  await viewer.screenshot("sign-in-error");
});

test("a sign-in at an address that is not a relay's, or leads elsewhere on it, says so below the error", async () => {
  // A real web server that is no relay: it answers every request with an HTML page and 501.
  const other = http.createServer((_request, response) => {
    response.writeHead(501, { "Content-Type": "text/html" });
    response.end("<html><body>Unsupported method</body></html>");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  try {
    const notRelay = `http://127.0.0.1:${other.address().port}`;
    for (const [url, summary, detail] of [
      [notRelay, "Login failed", `${notRelay}/api/auth/login did not answer as a Velmora relay (HTTP 501). Check the server URL.`],
      [`${server.url}/api/`, "Not found", `Nothing was found at ${server.url}/api/api/auth/login (HTTP 404).`],
    ]) {
      await viewer.fill("#login-server-url", url);
      await viewer.fill("#login-username", account.username);
      await viewer.fill("#login-password", account.password);
      await viewer.submit('[data-testid="login-form"]');
      await viewer.waitForText('[data-testid="login-error-summary"]', summary);
      assert.ok((await viewer.text('[data-testid="login-error-detail"]')).startsWith(detail), await viewer.text('[data-testid="login-error-detail"]'));
    }
    await viewer.screenshot("sign-in-not-a-relay");
  } finally {
    other.close();
    await viewer.fill("#login-server-url", server.url);
  }
});
