// A window manager on the display (Openbox, binding Alt+Tab), for what only a managed window
// does: GTK holds back the desktop's shortcuts only in a window the window manager focused.
// Stop it before the display is handed to tests that expect none.
import { execFileSync } from "node:child_process";
import { before, after } from "node:test";
import path from "node:path";
import { Process } from "./processes.mjs";
import { waitFor } from "./waiting.mjs";

export async function startWindowManager(name = "openbox") {
  const config = path.join(import.meta.dirname, "openbox.xml");
  const wm = new Process(name, "openbox", ["--sm-disable", "--config-file", config], process.env);
  await waitFor("the window manager", () => {
    const check = execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"], { encoding: "utf8" });
    return /window id # 0x[0-9a-f]+/.test(check);
  });
  return wm;
}

// The tests of the calling file run under the window manager. Call it before the file's own
// hooks, so the windows they open are managed from the start. It is stopped when the file's
// tests are over, since the files after it expect a display without one.
export function underWindowManager() {
  let wm;
  before(async () => {
    wm = await startWindowManager();
  });
  after(async () => {
    await wm?.stop();
  });
}
