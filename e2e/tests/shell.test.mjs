// The window, the page and the command bridge, driven through the real engine.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { Viewer, viewerBinary, windowTitles } from "../lib/harness.mjs";

let viewer;

before(async () => {
  viewer = await Viewer.launch("shell");
});

after(async () => {
  await viewer?.close();
});

test("the window is titled Velmora and the page Tarnwick", async () => {
  assert.equal(await viewer.session.title(), "Tarnwick");
  assert.ok(windowTitles().includes("Velmora"), `window titles: ${windowTitles().join(", ")}`);
  await viewer.screenshot("first-page");
});

test("unknown and wrong-case command names are rejected with a plain string", async () => {
  for (const name of ["nope", "Login", "GET_FRAME"]) {
    assert.deepEqual(await viewer.invoke(name, {}), { ok: false, error: `Command ${name} not found`, type: "string" });
  }
});

test("arguments that cannot be bound reject before the handler runs", async () => {
  const cases = [
    [256, "invalid value: integer `256`, expected u8"],
    [-1, "invalid value: integer `-1`, expected u8"],
    [1.5, "invalid type: floating point `1.5`, expected u8"],
    ["a", 'invalid type: string "a", expected u8'],
  ];
  for (const [element, reason] of cases) {
    const outcome = await viewer.invoke("send_input", { eventData: [4, element, 0] });
    assert.deepEqual(outcome, {
      ok: false,
      error: `invalid args \`eventData\` for command \`send_input\`: ${reason}`,
      type: "string",
    });
  }
  assert.deepEqual(await viewer.invoke("login", { serverUrl: "http://127.0.0.1:9", username: "u" }), {
    ok: false,
    error: "invalid args `password` for command `login`: command login missing required key password",
    type: "string",
  });
});

test("commands with nothing to hand over resolve with null", async () => {
  assert.deepEqual(await viewer.invoke("get_frame", {}), { ok: true, value: null });
  assert.deepEqual(await viewer.invoke("get_remote_clipboard", {}), { ok: true, value: null });
  assert.deepEqual(await viewer.invoke("get_remote_stats", {}), { ok: true, value: null });
  assert.deepEqual(await viewer.invoke("stop_stream"), { ok: true, value: null });
  assert.deepEqual(await viewer.invoke("stop_stream", {}), { ok: true, value: null });
  assert.deepEqual(await viewer.invoke("send_input", { eventData: [5, 65, 0, 0, 0, 0] }), {
    ok: false,
    error: "Not connected",
    type: "string",
  });
});

test("a reload at a session address serves the page again", async () => {
  await viewer.open("app://localhost/session/x?sessionId=y");
  assert.equal(await viewer.session.title(), "Tarnwick");
  assert.equal(await viewer.run("return location.pathname + location.search"), "/session/x?sessionId=y");
  assert.equal(await viewer.run("return !!document.getElementById('root')"), true);
});

test("navigation away from the application is refused", async () => {
  await viewer.open("app://localhost/");
  await viewer.run("location.href = 'http://127.0.0.1:9/elsewhere'");
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.match(await viewer.session.currentUrl(), /^app:\/\/localhost\//);
});

test("without a display the process names the failure and exits with 101", () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(viewerBinary, [], { env, encoding: "utf8", timeout: 30000 });
  assert.equal(run.status, 101);
  assert.match(run.stderr, /fatal: .*display/);
});
