// Starts the real Velmora executable under WebKitWebDriver (and the development server when a
// test needs a peer), and gives tests small helpers named after what a user does.
import { spawn, spawnSync, execFileSync } from "node:child_process";
import { createServer, connect } from "node:net";
import { mkdirSync, mkdtempSync, writeFileSync, createWriteStream, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { WebDriverSession } from "./webdriver.mjs";

export const repoRoot = path.resolve(import.meta.dirname, "..", "..");
export const artifactsDir = process.env.VELMORA_ARTIFACTS ?? path.join(repoRoot, "e2e", "artifacts");
const buildDir = process.env.VELMORA_BUILD_DIR ?? path.join(repoRoot, "build");
export const viewerBinary = process.env.VELMORA_BIN ?? path.join(buildDir, "backend", "app", "velmora");
export const devserverBinary =
  process.env.VELMORA_DEVSERVER_BIN ?? path.join(buildDir, "devserver", "velmora-devserver");

mkdirSync(artifactsDir, { recursive: true });

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitFor(what, probe, { timeoutMs = 15000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

export class Process {
  constructor(name, command, args, env) {
    this.name = name;
    this.output = "";
    this.logFile = path.join(artifactsDir, `${name}.log`);
    const log = createWriteStream(this.logFile, { flags: "a" });
    this.child = spawn(command, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    const keep = (chunk) => {
      this.output += chunk.toString();
      log.write(chunk);
    };
    this.child.stdout.on("data", keep);
    this.child.stderr.on("data", keep);
    this.exited = new Promise((resolve) => this.child.once("exit", (code, signal) => resolve({ code, signal })));
  }

  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill("SIGTERM");
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 3000);
    await this.exited;
    clearTimeout(timer);
  }
}

// A home folder of its own for one viewer "installation": local storage, downloads and
// configuration live here and survive restarts that reuse it.
export function makeHome(name) {
  const home = mkdtempSync(path.join(tmpdir(), `velmora-e2e-${name}-`));
  const config = path.join(home, ".config");
  mkdirSync(config, { recursive: true });
  mkdirSync(path.join(home, "Downloads"), { recursive: true });
  writeFileSync(path.join(config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

// The environment of a viewer that lives in `home`: every XDG folder below it.
function homeEnvironment(home, extra = {}) {
  return {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
    ...extra,
  };
}

// The account the development server makes with --demo.
export const DEMO_ACCOUNT = { username: "demo", password: "demo1234" };

// A request to the development server's API; anything but success is an error naming the path.
export async function serverApi(serverUrl, method, apiPath, { token, body } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(`${serverUrl}${apiPath}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  if (!response.ok) throw new Error(`${method} ${apiPath}: HTTP ${response.status}`);
  return response;
}

// A token for the development server's own API, signed in without the viewer.
export async function apiToken(serverUrl, account = DEMO_ACCOUNT) {
  const response = await serverApi(serverUrl, "POST", "/api/auth/login", { body: account });
  return (await response.json()).token;
}

// What the agent of a session has received and sent, as the development server reports it.
export async function agentView(serverUrl, token, sessionId) {
  const response = await serverApi(serverUrl, "GET", `/api/dev/agent?session_id=${encodeURIComponent(sessionId)}`, { token });
  return response.json();
}

// Sets the account's fault switches for the streams connected from now on (they are read when a
// stream connects); `{}` clears them.
export async function setFaults(serverUrl, token, faults) {
  await serverApi(serverUrl, "POST", "/api/dev/faults", { token, body: faults });
}

// `port` lets a test start the server again where the viewer expects it.
export async function startDevserver(name, extraArgs = [], { port } = {}) {
  port ??= await freePort();
  const server = new Process(name, devserverBinary, ["--port", String(port), ...extraArgs], process.env);
  await waitFor(`${name} to listen`, () => portOpen(port));
  server.url = `http://127.0.0.1:${port}`;
  return server;
}

export class Viewer {
  static async launch(name, { home = makeHome(name), env = {} } = {}) {
    const port = await freePort();
    const driver = new Process(name, "WebKitWebDriver", [`--port=${port}`], homeEnvironment(home, env));
    let viewer;
    try {
      await waitFor("WebKitWebDriver", () => portOpen(port));
      const session = await WebDriverSession.create(`http://127.0.0.1:${port}`, {
        "webkitgtk:browserOptions": { binary: viewerBinary, args: ["--automation"] },
      });
      viewer = new Viewer(name, home, driver, session);
      await session.setTimeouts({ script: 60000 });
      await viewer.open("app://localhost/");
      return viewer;
    } catch (error) {
      // A driver left running keeps the test process alive until the file's timeout.
      await (viewer ? viewer.close() : driver.stop());
      throw error;
    }
  }

  constructor(name, home, driver, session) {
    this.name = name;
    this.home = home;
    this.driver = driver;
    this.session = session;
    this.shots = 0;
  }

  get log() {
    return this.driver.output;
  }

  async open(url) {
    await this.session.navigate(url);
    await waitFor("the page to draw", () =>
      this.session.execute(
        "return document.readyState === 'complete' && !!window.__VELMORA__ && document.getElementById('root')?.childElementCount > 0",
      ),
    );
  }

  // Calls a backend command through the page's real bridge; a rejection comes back as {error}.
  invoke(cmd, args) {
    return this.session.executeAsync(
      `const [cmd, args, done] = arguments;
       window.__VELMORA__.invoke(cmd, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      cmd,
      args,
    );
  }

  run(script, ...args) {
    return this.session.execute(script, ...args);
  }

  // A request to the window through the page's shell facility; a rejection comes back as {error}.
  shell(op, args) {
    return this.session.executeAsync(
      `const [op, args, done] = arguments;
       window.__VELMORA__.shell.request(op, args).then(
         (value) => done({ ok: true, value }),
         (error) => done({ ok: false, error, type: typeof error }));`,
      op,
      args,
    );
  }

  // Records the shell's events to the page from now on; `events()` returns them in order,
  // `events(name)` only those of that name.
  recordShellEvents() {
    return this.run(
      `window.__shellEvents = [];
       for (const name of ["velmora-close-request", "velmora-keyboard-capture", "velmora-download"]) {
         window.addEventListener(name, (event) => window.__shellEvents.push({ name, detail: event.detail }));
       }`,
    );
  }

  async events(name) {
    const events = await this.run("return window.__shellEvents");
    return name === undefined ? events : events.filter((event) => event.name === name);
  }

  // The viewer's own X11 window (the driver's child process owns it).
  windowId() {
    const [pid] = childPids(this.driver.child.pid);
    const ids = xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
    return ids[0];
  }

  // Where the viewport's top-left corner is on the X screen, in CSS pixels: the page records
  // where real pointer movements over the window land.
  async viewportOrigin() {
    await this.run(
      `window.__viewportOrigin = null;
       addEventListener("mousemove", (e) => { window.__viewportOrigin = [e.screenX - e.clientX, e.screenY - e.clientY]; });`,
    );
    const geometry = xdotool("getwindowgeometry", "--shell", this.windowId());
    const [wx, wy] = [Number(geometry.match(/X=(\d+)/)[1]), Number(geometry.match(/Y=(\d+)/)[1])];
    xdotool("mousemove", String(wx + 300), String(wy + 300));
    await sleep(100);
    xdotool("mousemove", String(wx + 310), String(wy + 310));
    return waitFor("a real pointer movement", () => this.run("return window.__viewportOrigin"));
  }

  // Types into a React-controlled field the way the engine would: the native value setter,
  // then an input event. (WebKitGTK's driver has no send-keys in the GTK 4 build.)
  fill(css, value) {
    return this.run(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error("no element " + arguments[0]);
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, "value").set.call(el, arguments[1]);
       el.dispatchEvent(new Event("input", { bubbles: true }));`,
      css,
      value,
    );
  }

  // Signs in on the sign-in screen, waits for the machine list to show `online` in its count and
  // an online machine, opens the first one and returns the session id from the session screen's
  // address.
  async signInAndOpenSession(serverUrl, { account = DEMO_ACCOUNT, online = "online" } = {}) {
    await this.fill("#login-server-url", serverUrl);
    await this.fill("#login-username", account.username);
    await this.fill("#login-password", account.password);
    await this.submit('[data-testid="login-form"]');
    await this.waitForText('[data-testid="online-count"]', online);
    return this.openOnlineMachine();
  }

  // Opens the first online machine of the list and returns the session id from the address.
  async openOnlineMachine() {
    const machine = '[data-testid="machine-row"][data-online="true"]';
    await this.waitForElement(machine);
    await this.click(machine);
    const address = await waitFor("the session address", async () => {
      const url = await this.session.currentUrl();
      return url.includes("/session/") && url;
    });
    return new URL(address).searchParams.get("sessionId");
  }

  click(css) {
    return this.run(
      `const el = document.querySelector(arguments[0]);
       if (!el) throw new Error("no element " + arguments[0]);
       el.click();`,
      css,
    );
  }

  // Submits a form as the Enter key would: the engine's own checks run first.
  submit(css) {
    return this.run("document.querySelector(arguments[0]).requestSubmit()", css);
  }

  waitForText(css, expected, options) {
    return waitFor(
      `${css} to show ${expected}`,
      async () => {
        const text = await this.text(css);
        return text !== null && (expected instanceof RegExp ? expected.test(text) : text.includes(expected)) && text;
      },
      options,
    );
  }

  waitForElement(css, options) {
    return waitFor(`${css} to appear`, () => this.run("return !!document.querySelector(arguments[0])", css), options);
  }

  text(css) {
    return this.run("const el = document.querySelector(arguments[0]); return el ? el.textContent : null;", css);
  }

  async screenshot(label) {
    this.shots += 1;
    const file = path.join(artifactsDir, `${this.name}-${String(this.shots).padStart(2, "0")}-${label}.png`);
    writeFileSync(file, await this.session.screenshot());
    return file;
  }

  async close() {
    // The driver's children (the viewer) are ended too: closing the WebDriver session does not
    // wait for the application to quit, and an orphan would keep the output pipes open.
    const children = childPids(this.driver.child.pid);
    await this.session.close();
    await this.driver.stop();
    for (const pid of children) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
}

function childPids(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

// X11 helpers for real input and window facts. A --sync step waits for a change that may never
// come (focus without a window manager), hence the limit.
export function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 10000 }).trim();
}

// A window manager on the display (Openbox, binding Alt+Tab), for what only a managed window
// does: GTK holds back the desktop's shortcuts only in a window the window manager focused.
// Stop it before the display is handed to tests that expect none.
export async function startWindowManager(name = "openbox") {
  const config = path.join(import.meta.dirname, "openbox.xml");
  const wm = new Process(name, "openbox", ["--sm-disable", "--config-file", config], process.env);
  await waitFor("the window manager", () => {
    const check = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" });
    return /window id # 0x[0-9a-f]+/.test(check);
  });
  return wm;
}

export function windowTitles() {
  let ids = [];
  try {
    ids = xdotool("search", "--onlyvisible", "--name", ".").split("\n").filter(Boolean);
  } catch {
    return [];
  }
  return ids.map((id) => {
    try {
      return xdotool("getwindowname", id);
    } catch {
      return "";
    }
  });
}

// Asks a window to close as a window manager's close button does.
export function requestClose(windowId) {
  execFileSync("python3", [path.join(import.meta.dirname, "close_window.py"), String(windowId)]);
}

export function windowShown(windowId) {
  try {
    const info = execFileSync("xwininfo", ["-id", String(windowId)], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
    return /Map State: IsViewable/.test(info);
  } catch {
    return false; // destroyed
  }
}

export function readLog(file) {
  return readFileSync(file, "utf8");
}

// The viewer as a user starts it: no WebDriver, a persistent profile, real X input only.
export class PlainViewer {
  static async launch(name, home, env = {}) {
    const app = new Process(name, viewerBinary, [], homeEnvironment(home, env));
    const windowId = await waitFor("the Velmora window", () => {
      try {
        return xdotool("search", "--onlyvisible", "--name", "Velmora$").split("\n")[0];
      } catch {
        return false;
      }
    });
    return new PlainViewer(app, windowId, homeEnvironment(home, env));
  }

  constructor(app, windowId, env) {
    this.app = app;
    this.windowId = windowId;
    this.env = env;
  }

  // Starts the executable once more as a user would, with the same home; returns when it exits.
  launchAgain() {
    return spawnSync(viewerBinary, [], { env: this.env, encoding: "utf8", timeout: 30000 });
  }

  get log() {
    return this.app.output;
  }

  // One pixel of the window's content, as [r, g, b].
  pixel(x, y) {
    const file = path.join(artifactsDir, `window-${this.windowId}.png`);
    execFileSync("import", ["-window", this.windowId, file]);
    const text = execFileSync("convert", [file, "-format", `%[pixel:p{${x},${y}}]`, "info:"], { encoding: "utf8" });
    return (text.match(/\d+/g) ?? []).slice(0, 3).map(Number);
  }

  screenshot(label) {
    const file = path.join(artifactsDir, `${this.app.name}-${label}.png`);
    execFileSync("import", ["-window", this.windowId, file]);
    return file;
  }

  focus() {
    xdotool("windowfocus", "--sync", this.windowId);
  }

  type(text) {
    xdotool("type", "--delay", "15", text);
  }

  key(...keys) {
    xdotool("key", ...keys);
  }

  stop() {
    return this.app.stop();
  }
}
