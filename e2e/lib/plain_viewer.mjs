// The viewer as a user starts it: no WebDriver, a persistent profile, real X input only.
import { execFileSync, spawnSync } from "node:child_process";
import path from "node:path";
import { homeEnvironment } from "./home.mjs";
import { Process, artifactsDir, viewerBinary } from "./processes.mjs";
import { waitFor } from "./waiting.mjs";
import { xdotool } from "./x11.mjs";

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
