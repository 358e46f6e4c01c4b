// The real Velmora executable started under WebKitWebDriver, and helpers named after what a
// user does on its page.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { DEMO_ACCOUNT } from "./devserver.mjs";
import { homeEnvironment, makeHome } from "./home.mjs";
import { Process, artifactsDir, childPids, freePort, portOpen, viewerBinary } from "./processes.mjs";
import { sleep, waitFor } from "./waiting.mjs";
import { WebDriverSession } from "./webdriver.mjs";
import { topLevelWindowOf, xdotool } from "./x11.mjs";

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
    return topLevelWindowOf(pid);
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
