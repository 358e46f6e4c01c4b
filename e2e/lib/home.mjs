// A home folder of its own for one viewer "installation", and the files a test reads back.
import { mkdirSync, mkdtempSync, writeFileSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

// Local storage, downloads and configuration live here and survive restarts that reuse it.
export function makeHome(name) {
  const home = mkdtempSync(path.join(tmpdir(), `velmora-e2e-${name}-`));
  const config = path.join(home, ".config");
  mkdirSync(config, { recursive: true });
  mkdirSync(path.join(home, "Downloads"), { recursive: true });
  writeFileSync(path.join(config, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');
  return home;
}

// The environment of a viewer that lives in `home`: every XDG folder below it.
export function homeEnvironment(home, extra = {}) {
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

export function readLog(file) {
  return readFileSync(file, "utf8");
}
