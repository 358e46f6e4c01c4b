// Sign-up, sign-in, the machine list and a restart, in the real window against the
// development server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer, makeHome, startDevserver, waitFor } from "../lib/harness.mjs";

let server;
let viewer;
const home = makeHome("screens");
const account = { username: `e2e-${process.pid}`, email: `e2e-${process.pid}@example.com`, password: "pa55-word" };

before(async () => {
  server = await startDevserver("devserver-screens", ["--demo"]);
  viewer = await Viewer.launch("screens", { home });
});

after(async () => {
  await viewer?.close();
  await server?.stop();
});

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

test("signing out keeps the server URL", async () => {
  await viewer.click('[aria-label="Sign out"]');
  await viewer.waitForElement('[data-testid="login-form"]');
  assert.equal(await viewer.run("return document.querySelector('#login-server-url').value"), server.url);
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
