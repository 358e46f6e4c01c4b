// A Wayland desktop of a test's own: Debian's weston and a D-Bus session for the programs
// started in it. A viewer launched with `env` is a native Wayland client: GDK may not fall back
// to X11, and no X display is named.
// - headless (the default): no screen and no seat, so no input device at all.
// - { seat: true }: weston's X11 backend, one window covering the suite's X screen, whose pointer
//   and keyboard become the compositor's seat: xdotool's input reaches Wayland clients through
//   the compositor, as a user's would.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { Process, sleep, waitFor, xdotool } from "./harness.mjs";

// Smaller than the suite's X screen (1400x1000), so the X pointer can leave weston's window there.
export const OUTPUT = { width: 1300, height: 950 };

export async function startWayland(name, { seat = false } = {}) {
  // Wayland sockets live in XDG_RUNTIME_DIR, which must belong to the user alone (mkdtemp: 0700).
  const runtimeDir = mkdtempSync(path.join(tmpdir(), "velmora-wayland-"));
  const socket = "velmora-e2e";
  const base = { ...process.env, XDG_RUNTIME_DIR: runtimeDir, WAYLAND_DISPLAY: undefined };
  // Drawn on the CPU where anything is drawn: cheaper than GL through llvmpipe.
  const backend = seat ? ["--backend=x11-backend.so", "--use-pixman"] : ["--backend=headless-backend.so"];
  const compositor = new Process(
    `${name}-weston`,
    "weston",
    [...backend, `--socket=${socket}`, "--idle-time=0", "--no-config", `--width=${OUTPUT.width}`, `--height=${OUTPUT.height}`],
    seat ? base : { ...base, DISPLAY: undefined },
  );
  const bus = new Process(`${name}-dbus`, "dbus-daemon", ["--session", "--nofork", "--print-address=1"], base);
  const stop = async () => {
    await compositor.stop();
    await bus.stop();
    rmSync(runtimeDir, { recursive: true, force: true });
  };
  try {
    await waitFor("weston's socket", () => existsSync(path.join(runtimeDir, socket)));
    const address = await waitFor("the D-Bus session's address", () => bus.output.match(/^unix:\S+/m)?.[0]);
    return {
      compositor,
      // Only what differs from the test's own environment (the viewer's home is added to it).
      env: {
        XDG_RUNTIME_DIR: runtimeDir,
        DISPLAY: undefined,
        GDK_BACKEND: "wayland",
        WAYLAND_DISPLAY: socket,
        DBUS_SESSION_BUS_ADDRESS: address,
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

// Where the viewport's top-left corner is on the compositor's output (with a seat): a Wayland
// client never learns its window's position, so the page records where real pointer movements
// over the window land (seen before the session screen's own handlers, which keep them). The
// output's centre is inside any window the compositor placed there.
export async function viewportOriginOnOutput(viewer) {
  await viewer.run(
    `window.__pointerAt = null;
     addEventListener("mousemove", (e) => { window.__pointerAt = [e.clientX, e.clientY]; }, true);`,
  );
  const [x, y] = [OUTPUT.width / 2, OUTPUT.height / 2];
  const seen = () => viewer.run("return window.__pointerAt");
  // Off the point first, until the page hears it; then onto the point, so the position the page
  // records next is the point's own and not a late one from the first movement.
  // Each try comes in from outside weston's window: weston's X11 backend follows the pointer only
  // from the moment it enters its window, and one already inside when it opened never did.
  await waitFor("a real pointer movement", async () => {
    xdotool("mousemove", String(OUTPUT.width + 50), String(OUTPUT.height + 25));
    await sleep(100);
    xdotool("mousemove", String(x - 10), String(y - 10));
    await sleep(200);
    return seen();
  });
  await viewer.run("window.__pointerAt = null");
  xdotool("mousemove", String(x), String(y));
  const [cx, cy] = await waitFor("the pointer on the point", seen);
  return [x - cx, y - cy];
}
