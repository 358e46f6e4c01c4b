// The Debian package on this machine: apt installs it, the installed program answers on the
// command line and opens to its sign-in screen, its desktop files pass the desktop's own
// validators, and removing it leaves no file behind but the user's own.
// Needs root (apt-get) and a package made by scripts/package.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";

const INSTALLED = "/usr/bin/velmora";
process.env.VELMORA_BIN = INSTALLED; // the harness starts this binary from now on
const { Viewer, repoRoot } = await import("../lib/harness.mjs");

const packageDir = path.join(repoRoot, "build", "package");
const debs = existsSync(packageDir) ? readdirSync(packageDir).filter((name) => /^velmora_.*\.deb$/.test(name)) : [];
const isRoot = process.getuid() === 0;

const run = (command, args, options = {}) =>
  execFileSync(command, args, { encoding: "utf8", timeout: 300000, stdio: ["ignore", "pipe", "pipe"], ...options });
const installed = () => spawnSync("dpkg-query", ["-W", "-f=${Status}", "velmora"], { encoding: "utf8" }).stdout.includes("ok installed");
const purge = () => run("apt-get", ["purge", "-y", "-qq", "velmora"], { env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" } });

// Every file and folder where a package could leave something, as one sorted list.
const systemFiles = () =>
  run("find", ["/usr", "/etc", "/opt", "/var/lib/dpkg/info", "-xdev"], { maxBuffer: 512 * 1024 * 1024 })
    .split("\n")
    .filter(Boolean)
    .sort();

describe("the Debian package", { skip: !isRoot ? "needs root for apt-get" : debs.length !== 1 ? `want one package in ${packageDir}, found ${debs.length}` : false }, () => {
  let before_;
  let viewer;

  before(() => {
    if (installed()) purge(); // left by an interrupted run
    before_ = systemFiles();
    run("apt-get", ["install", "-y", "-qq", "--no-install-recommends", `./${debs[0]}`], {
      cwd: packageDir,
      env: { ...process.env, DEBIAN_FRONTEND: "noninteractive" },
    });
  });

  after(async () => {
    await viewer?.close();
    if (installed()) purge();
  });

  test("puts the program, its desktop entry, icons, metainfo and manual page in place", () => {
    const files = run("dpkg", ["-L", "velmora"]).split("\n");
    const icon = (size) => `/usr/share/icons/hicolor/${size}x${size}/apps/com.velmora.viewer.png`;
    for (const file of [
      INSTALLED,
      "/usr/share/applications/com.velmora.viewer.desktop",
      "/usr/share/icons/hicolor/scalable/apps/com.velmora.viewer.svg",
      ...[16, 24, 32, 48, 64, 128, 256].map(icon),
      "/usr/share/metainfo/com.velmora.viewer.metainfo.xml",
      "/usr/share/man/man1/velmora.1.gz",
      "/usr/share/doc/velmora/copyright",
    ]) {
      assert.ok(files.includes(file), `${file} in the package`);
    }
    assert.match(run("identify", ["-format", "%wx%h", icon(48)]), /^48x48$/);
    // Debian's machine-readable form, a paragraph for the program's own files first.
    assert.match(readFileSync("/usr/share/doc/velmora/copyright", "utf8"), /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/\n[\s\S]*\nFiles: \*\n/);
  });

  test("its dependencies were read from the executable", () => {
    const depends = run("dpkg-query", ["-W", "-f=${Depends}", "velmora"]);
    for (const library of ["libc6", "libgtk-4-1", "libwebkitgtk-6.0-4", "libsecret-1-0", "libcurl4", "libssl3"]) {
      assert.match(depends, new RegExp(`(^|, )${library.replace(/[.+]/g, "\\$&")} \\(>=`), depends);
    }
  });

  test("the desktop entry and the metainfo pass the desktop's validators", () => {
    for (const [command, args] of [
      ["desktop-file-validate", ["/usr/share/applications/com.velmora.viewer.desktop"]],
      ["appstreamcli", ["validate", "--no-net", "--pedantic", "/usr/share/metainfo/com.velmora.viewer.metainfo.xml"]],
    ]) {
      const result = spawnSync(command, args, { encoding: "utf8", timeout: 60000 });
      assert.equal(result.status, 0, `${command}: ${result.stdout}${result.stderr}`);
    }
  });

  test("--version and --help answer without a display; a wrong option is refused", () => {
    const noDisplay = { ...process.env, DISPLAY: undefined, WAYLAND_DISPLAY: undefined };
    for (const [args, status, output] of [
      [["--version"], 0, /^Velmora \d+\.\d+\.\d+\n$/],
      [["--help"], 0, /^Usage: velmora \[OPTION\]\n[\s\S]*--version/],
      [["--frobnicate"], 2, /unknown option '--frobnicate'/],
    ]) {
      const result = spawnSync(INSTALLED, args, { env: noDisplay, encoding: "utf8", timeout: 10000 });
      assert.equal(result.status, status, `${args}: ${result.stderr}`);
      assert.match(status === 0 ? result.stdout : result.stderr, output);
    }
  });

  test("the installed program opens to its sign-in screen", async () => {
    viewer = await Viewer.launch("package-installed");
    await viewer.waitForElement("#login-server-url");
    await viewer.screenshot("sign-in");
    await viewer.close();
    viewer = undefined;
  });

  test("removing it leaves no file behind", () => {
    purge();
    assert.equal(installed(), false);
    const after_ = systemFiles();
    const [was, is] = [new Set(before_), new Set(after_)];
    const left = after_.filter((file) => !was.has(file));
    const gone = before_.filter((file) => !is.has(file));
    assert.deepEqual({ left, gone }, { left: [], gone: [] });
  });
});
