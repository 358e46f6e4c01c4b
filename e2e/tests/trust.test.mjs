// What the user can trust in a live session, in the real window against the development server:
// the lock and its code match the agent's, an unsealed stream is named as such, clipboard text
// arrives whole, and recordings land in the download folder, also when the window is closed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, rmSync } from "node:fs";
import path from "node:path";
import {
  Viewer,
  agentView,
  apiToken,
  makeHome,
  requestClose,
  sleep,
  startDevserver,
  waitFor,
  windowShown,
} from "../lib/harness.mjs";

const RECORDING = /^tarnwick-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.mp4$/;
const lock = '[data-testid="encryption-lock"]';

let server;
let viewer;
let token;
let sessionId;
const servers = [];
const viewers = [];

// A viewer whose home has no user-dirs file and no Downloads folder yet.
function bareHome(name) {
  const home = makeHome(name);
  rmSync(path.join(home, ".config", "user-dirs.dirs"));
  rmSync(path.join(home, "Downloads"), { recursive: true });
  return home;
}

before(async () => {
  server = await startDevserver("devserver-trust", ["--demo"]);
  viewer = await Viewer.launch("trust", { home: bareHome("trust") });
  token = await apiToken(server.url);
});

after(async () => {
  for (const other of [...viewers, viewer]) await other?.close().catch(() => {}); // some windows are gone
  for (const other of [...servers, server]) await other?.stop();
});

const lockState = (target) => target.run(`return document.querySelector(arguments[0])?.dataset.state ?? null`, lock);

const recordings = (folder) => (existsSync(folder) ? readdirSync(folder).filter((name) => RECORDING.test(name)) : []);

test("a sealed session shows the lock and the same short code as the agent, and the bar stays put", async () => {
  sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
  // The lock keeps its room from "Securing..." on, so no control of the bar moves when it seals.
  const disconnectAt = () =>
    viewer.run(`return document.querySelector('[data-testid="disconnect-button"]')?.getBoundingClientRect().left ?? null`);
  const before = await waitFor("the toolbar", async () => {
    const left = await disconnectAt();
    return left !== null && { left, state: await lockState(viewer) };
  });
  await waitFor("the lock", async () => (await lockState(viewer)) === "encrypted");
  assert.equal(await disconnectAt(), before.left, `"Disconnect" moved after the lock was ${before.state}`);
  const agent = await waitFor("the agent's code", async () => (await agentView(server.url, token, sessionId)).short_code);
  assert.match(agent, /^\d{4} \d{4} \d{4} \d{4}$/);
  assert.match(await viewer.text(lock), /End-to-end encrypted/);
  assert.equal(await viewer.text('[data-testid="encryption-warning"]'), null);

  await viewer.click(lock);
  await viewer.waitForElement('[data-testid="short-code-panel"]');
  assert.equal((await viewer.text('[data-testid="short-code"]')).trim(), agent);
  await viewer.screenshot("short-code");
  await viewer.click(lock);
});

test("clipboard text keeps U+0000 both ways and a lone surrogate becomes U+FFFD", async () => {
  // Built in the page, so no JSON layer of the driver touches the odd characters on the way in.
  const send = (expression) =>
    viewer.session.executeAsync(
      `const [done] = arguments;
       window.__VELMORA__.invoke("send_clipboard", { text: ${expression} }).then(
         () => done({ ok: true }), (error) => done({ ok: false, error: String(error) }));`,
    );
  const remoteCodes = () =>
    viewer.session.executeAsync(
      `const [done] = arguments;
       window.__VELMORA__.invoke("get_remote_clipboard").then(
         (text) => done(typeof text === "string" ? Array.from(text, (c) => c.codePointAt(0)) : null),
         (error) => done({ error: String(error) }));`,
    );
  const codes = (text) => Array.from(text, (c) => c.codePointAt(0));
  const cases = [
    ["a NUL inside", `"left" + String.fromCharCode(0) + "right"`, "left\u0000right"],
    ["a lone high surrogate", `"a" + String.fromCharCode(0xd800) + "b"`, "a\ufffdb"],
    ["a lone low surrogate at the end", `"z" + String.fromCharCode(0xdc00)`, "z\ufffd"],
  ];
  for (const [label, expression, expected] of cases) {
    assert.deepEqual(await send(expression), { ok: true }, label);
    await waitFor(`the agent to get ${label}`, async () => (await agentView(server.url, token, sessionId)).clipboard === expected);
    const back = await waitFor(`the agent's answer to ${label}`, async () => {
      const got = await remoteCodes();
      if (got && !Array.isArray(got)) throw new Error(got.error);
      // An earlier case's late answer is skipped; only this case's answer ends the wait.
      return Array.isArray(got) && got.length === codes(`agent got: ${expected}`).length && got;
    });
    assert.deepEqual(back, codes(`agent got: ${expected}`), label);
  }
});

test("without a user-dirs file a recording lands in ~/Downloads and the notice names it", async () => {
  const downloads = path.join(viewer.home, "Downloads");
  await viewer.click('[data-testid="record-button"]');
  await viewer.waitForElement('[data-testid="rec-badge"]');
  await sleep(2000);
  await viewer.click('[data-testid="record-button"]');
  const [name] = await waitFor("the saved recording", () => {
    const names = recordings(downloads);
    return names.length === 1 && names;
  });
  const notice = await viewer.waitForText('[data-testid="download-notice-text"]', name);
  assert.equal(notice.trim(), `Recording saved as ${name} in ${downloads}`);
  assert.deepEqual(recordings(viewer.home), [], "nothing in the home folder itself");
  await viewer.screenshot("download-notice");
});

test("a bad agent key leaves the session marked as not encrypted", async () => {
  for (const fault of ["short", "zeros"]) {
    const faulty = await startDevserver(`devserver-bad-key-${fault}`, ["--demo", "--fault-bad-key", fault]);
    servers.push(faulty);
    const watcher = await Viewer.launch(`bad-key-${fault}`);
    viewers.push(watcher);
    const id = await watcher.signInAndOpenSession(faulty.url, { online: "2 of 3 online" });
    await waitFor(`"Not encrypted" with a ${fault} key`, async () => (await lockState(watcher)) === "not_encrypted");
    assert.equal(await watcher.text('[data-testid="encryption-badge"]'), "Not encrypted");
    await watcher.waitForText('[data-testid="encryption-warning"]', "this session is not encrypted");
    const agent = await agentView(faulty.url, await apiToken(faulty.url), id);
    assert.equal(agent.encrypted, false, fault);
    assert.equal(agent.short_code, null, fault);
    await watcher.click(lock);
    assert.equal(await watcher.text('[data-testid="short-code-panel"]'), null, "no code to compare");
    await watcher.screenshot("not-encrypted");
    // Only one streaming session at a time on this shared machine.
    await viewers.pop().close();
    await servers.pop().stop();
  }
});

test("closing the window while recording saves a playable MP4 with increasing timestamps", async () => {
  const downloads = path.join(viewer.home, "Downloads");
  const before = new Set(recordings(downloads));
  await viewer.click('[data-testid="record-button"]');
  await viewer.waitForElement('[data-testid="rec-badge"]');
  await sleep(3000);
  const id = viewer.windowId();
  requestClose(id);
  await viewer.waitForElement('[data-testid="close-dialog"]');
  // Not awaited: the page goes with the window, so its answer may never reach the driver.
  viewer.click('[data-testid="close-confirm"]').catch(() => {});
  await waitFor("the window to close", () => !windowShown(id), { timeoutMs: 30000 });
  const [name] = await waitFor("the recording saved while closing", () => {
    const names = recordings(downloads).filter((n) => !before.has(n));
    return names.length === 1 && names;
  });
  const file = path.join(downloads, name);
  const probe = (...args) => execFileSync("ffprobe", ["-v", "warning", ...args, file], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
  const streams = JSON.parse(probe("-show_entries", "stream=codec_name,width,height", "-of", "json")).streams;
  // The picture and the session's sound.
  assert.deepEqual(streams.map((s) => [s.codec_name, s.width, s.height]), [
    ["h264", 1280, 720],
    ["opus", undefined, undefined],
  ]);

  const run = execFileSync(
    "bash",
    ["-c", 'ffprobe -v warning -select_streams v -show_entries packet=pts,dts -of csv=p=0 "$1" 2>&1', "_", file],
    { encoding: "utf8" },
  );
  const lines = run.trim().split("\n");
  const rows = lines.filter((line) => /^-?\d+,-?\d+$/.test(line));
  assert.deepEqual(lines.filter((line) => !rows.includes(line)), [], "ffprobe printed no warning");
  assert.ok(rows.length >= 30, `packets: ${rows.length}`);
  const dts = rows.map((row) => Number(row.split(",")[1]));
  for (let i = 1; i < dts.length; i += 1) assert.ok(dts[i] > dts[i - 1], `packet ${i}: ${dts[i - 1]} then ${dts[i]}`);
});
