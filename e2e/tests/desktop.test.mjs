// The window as a desktop program: the page's requests to the shell, the title, keyboard
// capture, rendering, downloads and the close guard of a live session, in the real window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Viewer, makeHome, requestClose, sleep, waitFor, windowShown, xdotool } from "../lib/harness.mjs";

let viewer;
const others = [];

before(async () => {
  viewer = await Viewer.launch("desktop");
});

after(async () => {
  for (const other of others) await other.close();
  await viewer?.close();
});

async function launch(name, options) {
  const launched = await Viewer.launch(name, options);
  others.push(launched);
  return launched;
}

const topLevelWindows = () =>
  execFileSync("xwininfo", ["-root", "-children"], { encoding: "utf8" })
    .split("\n")
    .filter((line) => /^\s+0x[0-9a-f]+ /.test(line)).length;

test("requests the shell cannot carry out are answered with a plain error", async () => {
  const cases = [
    ["nope", {}, "Unknown shell operation"],
    ["keyboard_capture", {}, "keyboard_capture needs on: true or false"],
    ["keyboard_capture", { on: "yes" }, "keyboard_capture needs on: true or false"],
    ["close_guard", { live: 1 }, "close_guard needs live: true or false"],
    ["open_folder", { path: "/etc/passwd" }, "Only a file Velmora saved can be shown"],
    ["open_folder", {}, "Only a file Velmora saved can be shown"],
  ];
  for (const [op, args, error] of cases) {
    assert.deepEqual(await viewer.shell(op, args), { ok: false, error, type: "string" }, op);
  }
});

test("the window title follows a page title that names the window", async () => {
  const id = viewer.windowId();
  const steps = [
    ["Lab PC - Velmora", "Lab PC - Velmora"],
    ["Tarnwick", "Velmora"],
    ["Büro 2 - Velmora", "Büro 2 - Velmora"],
    ["", "Velmora"],
  ];
  for (const [pageTitle, windowTitle] of steps) {
    await viewer.run("document.title = arguments[0]", pageTitle);
    await waitFor(`the window title "${windowTitle}"`, () => xdotool("getwindowname", id) === windowTitle);
  }
});

// GTK inhibits shortcuts only in a window the window manager marks focused; the bare Xvfb of
// this suite has no window manager, so the real state reported here stays off. The round trip
// (request answered, state event) is what this checks.
test("keyboard capture requests are answered and the page hears the real state", async () => {
  await viewer.recordShellEvents();
  xdotool("windowfocus", "--sync", viewer.windowId());
  for (const [count, on] of [[1, true], [2, false]]) {
    assert.deepEqual(await viewer.shell("keyboard_capture", { on }), { ok: true, value: null });
    await waitFor(`the state after capture ${on ? "on" : "off"}`, async () => {
      const states = await viewer.events("velmora-keyboard-capture");
      return states.length >= count && typeof states.at(-1).detail.active === "boolean";
    });
  }
  const states = await viewer.events("velmora-keyboard-capture");
  assert.equal(states.at(-1).detail.active, false, "released at the end");
});

test("a right click shows the engine's menu only in a text field", async () => {
  const id = viewer.windowId();
  await viewer.run(`const field = document.createElement("input");
    field.id = "menu-probe";
    field.style = "position: fixed; left: 600px; top: 400px; width: 200px; height: 40px; z-index: 99999";
    document.body.appendChild(field);`);
  // The page keeps its own menu handler away from these clicks, so the shell alone decides.
  await viewer.run(`window.__menus = 0;
    window.addEventListener("contextmenu", (event) => { window.__menus++; event.stopPropagation(); }, { capture: true });`);
  const before = topLevelWindows();
  xdotool("mousemove", "--window", id, "100", "300", "click", "3");
  await waitFor("the page to see the right click", () => viewer.run("return window.__menus === 1"));
  // A request through the shell comes after the engine's menu request on the same channel.
  await viewer.shell("close_guard", { live: false });
  assert.equal(topLevelWindows(), before, "no menu outside a text field");
  xdotool("mousemove", "--window", id, "700", "420", "click", "3");
  await waitFor("the text field's menu", () => topLevelWindows() > before);
  xdotool("key", "Escape");
  await viewer.run("document.getElementById('menu-probe').remove()");
});

test("software rendering is chosen on this display, logged once, and the page can tell", async () => {
  const chosen = viewer.log.match(/Rendering: .*/g) ?? [];
  assert.equal(chosen.length, 1, chosen.join("\n"));
  assert.match(chosen[0], /Rendering: software .*\((software OpenGL renderer|no hardware OpenGL)/);
  const flags = "return [window.__VELMORA__.shell.softwareRendering, document.documentElement.classList.contains('velmora-software-rendering')]";
  assert.deepEqual(await viewer.run(flags), [true, true]);

  const gpu = await launch("desktop-gpu", { env: { VELMORA_RENDERING: "gpu" } });
  assert.match(gpu.log, /Rendering: GPU \(engine defaults\) \(VELMORA_RENDERING=gpu\)/);
  assert.deepEqual(await gpu.run(flags), [false, false]);
});

test("without a user-dirs file downloads land in ~/Downloads, never over an earlier file", async () => {
  const home = makeHome("downloads");
  rmSync(path.join(home, ".config", "user-dirs.dirs"));
  rmSync(path.join(home, "Downloads"), { recursive: true });
  const saver = await launch("downloads", { home });
  await saver.recordShellEvents();
  const download = `const a = document.createElement("a");
    a.href = URL.createObjectURL(new Blob(["recorded bytes"], { type: "video/mp4" }));
    a.download = "recording.mp4";
    document.body.appendChild(a);
    a.click();
    a.remove();`;
  await saver.run(download);
  await waitFor("the first download", async () => (await saver.events("velmora-download")).length === 1);
  await saver.run(download);
  await waitFor("the second download", async () => (await saver.events("velmora-download")).length === 2);

  const folder = path.join(home, "Downloads");
  const details = (await saver.events("velmora-download")).map((event) => event.detail);
  assert.deepEqual(details, [
    { path: path.join(folder, "recording.mp4"), folder, name: "recording.mp4" },
    { path: path.join(folder, "recording (1).mp4"), folder, name: "recording (1).mp4" },
  ]);
  for (const { path: file } of details) assert.equal(readFileSync(file, "utf8"), "recorded bytes");
  assert.equal(existsSync(path.join(home, "recording.mp4")), false, "nothing in the home folder itself");

  // No file manager runs here: the answer is success or a plain sentence, never a hang.
  const shown = await saver.shell("open_folder", { path: details[0].path });
  if (!shown.ok) assert.match(shown.error, /^Could not open the folder: \S/);
});

// Root writes through any mode bits, so as root a folder is made read-only or small by mounting a
// file system over it; otherwise its mode makes it read-only (and it cannot be filled).
const asRoot = process.getuid() === 0;
function mountOver(folder, options) {
  execFileSync("mount", ["-t", "tmpfs", "-o", options, "velmora-e2e", folder]);
  return () => execFileSync("umount", [folder]);
}

test("a recording the download folder cannot take goes to the videos folder, whole, and the notice says why", async () => {
  const home = makeHome("fallback");
  writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\nXDG_VIDEOS_DIR="$HOME/Movies"\n');
  const downloads = path.join(home, "Downloads");
  const movies = path.join(home, "Movies");
  const unmount = [];
  try {
    if (asRoot) unmount.push(mountOver(downloads, "ro,size=1m"));
    else execFileSync("chmod", ["555", downloads]);
    const saver = await launch("fallback", { home });
    await saver.recordShellEvents();
    // One MiB of recorded bytes, more than the small folder below holds.
    const save = (name) =>
      saver.run(`const bytes = new Uint8Array(1 << 20).map((_, i) => (i * 7) & 255);
        const a = document.createElement("a");
        a.href = URL.createObjectURL(new Blob([bytes], { type: "video/mp4" }));
        a.download = ${JSON.stringify(name)};
        document.body.appendChild(a);
        a.click();
        a.remove();`);
    const expectedBytes = Buffer.from(Array.from({ length: 1 << 20 }, (_, i) => (i * 7) & 255));
    const savedAs = async (count) => {
      await waitFor(`download ${count}`, async () => (await saver.events("velmora-download")).length === count);
      return (await saver.events("velmora-download"))[count - 1].detail;
    };

    // Refused when the file is claimed.
    await save("recording.mp4");
    const readOnly = await savedAs(1);
    const refusal = asRoot ? "Read-only file system" : "Permission denied";
    assert.deepEqual(readOnly, {
      path: path.join(movies, "recording.mp4"),
      folder: movies,
      name: "recording.mp4",
      refused: [{ folder: downloads, reason: refusal }],
    });
    assert.ok(readFileSync(readOnly.path).equals(expectedBytes), "the whole recording");
    await saver.waitForText('[data-testid="download-notice-text"]', `Recording saved as recording.mp4 in ${movies}`);
    assert.equal(await saver.text('[data-testid="download-notice-why"]'), `Not saved in ${downloads}: ${refusal}.`);
    await saver.screenshot("download-fallback");

    if (!asRoot) return;
    // Refused while it is written: the folder fills up after the engine has started.
    unmount.pop()();
    unmount.push(mountOver(downloads, "size=64k"));
    await save("recording.mp4");
    const full = await savedAs(2);
    assert.deepEqual(full, {
      path: path.join(movies, "recording (1).mp4"),
      folder: movies,
      name: "recording (1).mp4",
      refused: [{ folder: downloads, reason: "No space left on device" }],
    });
    assert.ok(readFileSync(full.path).equals(expectedBytes), "the whole recording");
    assert.deepEqual(readdirSync(downloads), [], "no part of it left behind");
  } finally {
    for (const undo of unmount) undo();
  }
});

test("closing during a live session asks the page, and the window stays until the page closes it", async () => {
  const live = await launch("close-guard");
  await live.recordShellEvents();
  const id = live.windowId();
  assert.deepEqual(await live.shell("close_guard", { live: true }), { ok: true, value: null });
  requestClose(id);
  await waitFor("the close request", async () => (await live.events("velmora-close-request")).length === 1);
  assert.deepEqual(await live.shell("close_ack"), { ok: true, value: null });
  // Past the shell's own limit: an acknowledged request leaves the decision to the page.
  await sleep(4000);
  assert.equal(windowShown(id), true, "the window stays while the page asks the user");

  // Not awaited: the page goes with the window, so its answer cannot reach the driver. The
  // driver's own answer may be lost with the window too ("Could not parse script result"); the
  // window's closing below is what shows the request arrived.
  await live.run("window.__VELMORA__.shell.request('close_window')").catch(() => {});
  await waitFor("the window to close", () => !windowShown(id));
});

test("a close request the page never acknowledges closes the window anyway", async () => {
  const live = await launch("close-fallback");
  const id = live.windowId();
  await live.shell("close_guard", { live: true });
  requestClose(id);
  await waitFor("the window to close by itself", () => !windowShown(id), { timeoutMs: 20000 });
  assert.match(live.log, /Close requested during a live session/);
  // The window can be gone before the process's last log lines have reached us.
  await waitFor("the fallback's log line", () => /did not acknowledge the close request in time/.test(live.log));
});

test("without a live session the window closes at once", async () => {
  await viewer.recordShellEvents();
  const id = viewer.windowId();
  await viewer.shell("close_guard", { live: true });
  await viewer.shell("close_guard", { live: false });
  requestClose(id);
  await waitFor("the window to close", () => !windowShown(id));
  assert.doesNotMatch(viewer.log, /Close requested during a live session/);
});
