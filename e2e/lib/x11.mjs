// The X display as a user meets it: real input through xdotool, and window facts. A --sync step
// waits for a change that may never come (focus without a window manager), hence the limit.
import { execFileSync } from "node:child_process";
import path from "node:path";

export function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8", timeout: 10000 }).trim();
}

// The display's keyboard layout ("de", "us"); the whole display's, so a test sets it back.
export function setKeyboardLayout(layout) {
  execFileSync("setxkbmap", [layout], { timeout: 10000 });
}

// The top-level window of a process. Its tooltips and menus are windows of the same process too,
// but override-redirect ones: the search lists them beside it, in no set order.
export function topLevelWindowOf(pid) {
  const ids = xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n").filter(Boolean);
  return ids.find((id) => !/Override Redirect State: yes/.test(windowInfo(id))) ?? ids[0];
}

function windowInfo(windowId) {
  try {
    return execFileSync("xwininfo", ["-id", String(windowId)], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return ""; // destroyed
  }
}

export function windowShown(windowId) {
  return /Map State: IsViewable/.test(windowInfo(windowId));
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
