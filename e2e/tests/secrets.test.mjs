// No secret from an address reaches a log or a file: a password typed into the server URL and the
// session's token are searched for in the viewer's whole log and in every file of its home
// (profile, state), as text and as the UTF-16 the engine's storage keeps, and the page's local
// storage is read for the password.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { Viewer, makeHome, startDevserver, waitFor } from "../lib/harness.mjs";
import { picturesDrawn } from "../lib/session_screen.mjs";

const PASSWORD = "S3cretPw0rd";
const REFUSED = "The server URL cannot hold a user name or password (the part before @). Sign in with the fields below.";
const withPassword = (url) => url.replace("://", `://alice:${PASSWORD}@`);

let server;
let viewer;

after(async () => {
  await viewer?.close().catch(() => {});
  await server?.stop();
});

function filesBelow(folder) {
  return readdirSync(folder, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath ?? entry.path, entry.name));
}

// The files of `home` and the `log` that hold `secret`, in UTF-8 or UTF-16.
function holders(home, log, secret) {
  const forms = [Buffer.from(secret, "utf8"), Buffer.from(secret, "utf16le")];
  const found = filesBelow(home).filter((file) => {
    let bytes;
    try {
      bytes = readFileSync(file);
    } catch (err) {
      // The running engine renames its cache's temporary files away between listing and reading.
      if (err.code === "ENOENT") return false;
      throw err;
    }
    return forms.some((form) => bytes.includes(form));
  });
  if (log.includes(secret)) found.push("the log");
  return found;
}

test("a password in the server URL and the session's token reach neither the log nor a file", async () => {
  server = await startDevserver("devserver-secrets", ["--demo"]);
  const home = makeHome("secrets");
  viewer = await Viewer.launch("secrets", { home });

  await viewer.fill("#login-server-url", withPassword(server.url));
  await viewer.fill("#login-username", "demo");
  await viewer.fill("#login-password", "x");
  await viewer.submit('[data-testid="login-form"]');
  await viewer.waitForText('[data-testid="login-error-summary"]', REFUSED);
  assert.doesNotMatch(await viewer.run(`return localStorage.getItem("auth-storage")`), new RegExp(PASSWORD));

  const sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  await waitFor("pictures", async () => (await picturesDrawn(viewer)) >= 10, { timeoutMs: 60000 });
  const first = await picturesDrawn(viewer);
  await waitFor("a moving picture", async () => (await picturesDrawn(viewer)) >= first + 30, { timeoutMs: 60000 });
  const token = await viewer.run(`return window.__VELMORA__.credentials.get()`);
  assert.ok(token, "the page holds a token");
  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");

  // The backend keeps an address with a password out of its log line even when handed one.
  await viewer.invoke("start_stream", { serverUrl: withPassword(server.url), token, sessionId });
  await viewer.invoke("stop_stream", {});
  await waitFor("the stream's log line", () => viewer.log.includes(`Connecting viewer WebSocket to: ws://***@`));
  assert.match(viewer.log, /Connecting viewer WebSocket to: ws:\/\/127\.0\.0\.1:\d+\/ws\/viewer\?session_id=[^&\s]+&token=\*\*\*/);
  await viewer.close();
  const log = viewer.log;
  viewer = null;

  assert.deepEqual(holders(home, log, PASSWORD), []);
  assert.deepEqual(holders(home, log, token), []);
});
