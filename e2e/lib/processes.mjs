// Where the programs under test are, and child processes whose output is kept (in memory and
// in a log file among the run's artefacts).
import { spawn, execFileSync } from "node:child_process";
import { createServer, connect } from "node:net";
import { mkdirSync, createWriteStream } from "node:fs";
import path from "node:path";

export const repoRoot = path.resolve(import.meta.dirname, "..", "..");
export const artifactsDir = process.env.VELMORA_ARTIFACTS ?? path.join(repoRoot, "e2e", "artifacts");
const buildDir = process.env.VELMORA_BUILD_DIR ?? path.join(repoRoot, "build");
export const viewerBinary = process.env.VELMORA_BIN ?? path.join(buildDir, "backend", "app", "velmora");
export const devserverBinary =
  process.env.VELMORA_DEVSERVER_BIN ?? path.join(buildDir, "devserver", "velmora-devserver");

mkdirSync(artifactsDir, { recursive: true });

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

export function childPids(pid) {
  try {
    return execFileSync("pgrep", ["-P", String(pid)], { encoding: "utf8" }).split("\n").filter(Boolean).map(Number);
  } catch {
    return [];
  }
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

export function portOpen(port) {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}
