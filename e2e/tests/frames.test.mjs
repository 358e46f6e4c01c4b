// Only the page itself may reach the backend: frames inside it never load, and a message that
// did not come from the page's own script is refused.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Viewer } from "../lib/harness.mjs";

let viewer;

before(async () => {
  viewer = await Viewer.launch("frames");
});

after(async () => {
  await viewer?.close();
});

const storedToken = () =>
  viewer.session.executeAsync(
    `const done = arguments[0];
     window.__VELMORA__.credentials.get().then((token) => done({ token }), (error) => done({ error }));`,
  );

test("a frame made by the page is blocked before its script runs", async () => {
  const outcome = await viewer.session.executeAsync(
    `const done = arguments[0];
     const script = "window.webkit.messageHandlers.velmoraCredentials.postMessage({ op: 'set', token: 'stolen' })" +
       ".then((r) => parent.postMessage({ ran: JSON.stringify(r) }, '*'), (e) => parent.postMessage({ ran: String(e) }, '*'));";
     const html = "<!doctype html><script>" + script + "<" + "/script>";
     document.addEventListener("securitypolicyviolation", (e) => done({ blocked: e.effectiveDirective }), { once: true });
     window.addEventListener("message", (e) => done(e.data), { once: true });
     for (const make of [
       (frame) => { frame.sandbox = "allow-scripts"; frame.src = URL.createObjectURL(new Blob([html], { type: "text/html" })); },
       (frame) => { frame.srcdoc = html; },
     ]) {
       const frame = document.createElement("iframe");
       make(frame);
       document.body.appendChild(frame);
     }`,
  );
  assert.deepEqual(outcome, { blocked: "frame-src" });
  assert.notEqual((await storedToken()).token, "stolen");
});

test("messages that do not come from the page's own script are refused", async () => {
  const outcomes = await viewer.session.executeAsync(
    `const done = arguments[0];
     const frame = document.createElement("iframe");
     document.body.appendChild(frame);
     const post = (handlers, name, message) =>
       handlers[name].postMessage(message).then((reply) => reply, (error) => ({ thrown: String(error) }));
     const own = window.webkit.messageHandlers;
     const framed = frame.contentWindow.webkit.messageHandlers;
     Promise.all([
       post(framed, "velmora", { cmd: "get_remote_stats", args: {} }),
       post(framed, "velmoraCredentials", { op: "set", token: "stolen" }),
       post(own, "velmora", { cmd: "get_remote_stats", args: {} }),
       post(own, "velmoraCredentials", { op: "set", token: "stolen", caller: "guessed" }),
     ]).then(done);`,
  );
  for (const outcome of outcomes) assert.deepEqual(outcome, { ok: false, error: "Bridge refused" });
  assert.notEqual((await storedToken()).token, "stolen");
  assert.deepEqual(await viewer.invoke("get_remote_stats", {}), { ok: true, value: null });
});
