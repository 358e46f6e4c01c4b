// Staying signed in across restarts, as a user does it: no WebDriver (its views never keep
// local storage), real keyboard input, the token in the Secret Service.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { DEMO_ACCOUNT, PlainViewer, makeHome, startDevserver, waitFor, sleep } from "../lib/harness.mjs";

const HEADER = [15, 23, 42]; // the machine list's header bar; the sign-in screen has none
const BACKGROUND = [2, 6, 23];
const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 3);

let server;
let app;

after(async () => {
  await app?.stop();
  await server?.stop();
});

test("after a restart the user lands on the machine list with the token from the Secret Service", async () => {
  server = await startDevserver("devserver-restart", ["--demo"]);
  const home = makeHome("restart");

  app = await PlainViewer.launch("restart-first", home);
  await waitFor("the sign-in screen", () => near(app.pixel(10, 10), BACKGROUND) && near(app.pixel(400, 584), [37, 99, 235]));
  app.focus();
  // The first field, the server URL, has the focus at launch; Enter in the password field submits.
  app.key("ctrl+a");
  app.type(server.url);
  app.key("Tab");
  app.type(DEMO_ACCOUNT.username);
  app.key("Tab");
  app.type(DEMO_ACCOUNT.password);
  app.key("Return");
  await waitFor("the machine list", () => near(app.pixel(10, 10), HEADER), { timeoutMs: 20000 });
  app.screenshot("signed-in");

  const stored = execFileSync("secret-tool", ["search", "--all", "xdg:schema", "com.velmora.viewer.Token"], {
    encoding: "utf8",
  });
  assert.match(stored, /secret = \S+/, "the token is in the Secret Service");
  await sleep(500);
  await app.stop();

  app = await PlainViewer.launch("restart-second", home);
  await waitFor("the machine list without signing in", () => near(app.pixel(10, 10), HEADER), { timeoutMs: 20000 });
  app.screenshot("after-restart");
  assert.doesNotMatch(app.log, /Secret Service unavailable/);
});
