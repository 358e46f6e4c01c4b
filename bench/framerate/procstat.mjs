// CPU time and peak memory of the viewer's processes, read from /proc.
import { execFileSync } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { sleep, viewerBinary } from "../../e2e/lib/harness.mjs";

const clockTicks = (() => {
  try {
    return Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
  } catch {
    return 100;
  }
})();

// One process (`/proc/PID/stat`) or one of its threads (`/proc/PID/task/TID/stat`).
function readStat(file) {
  try {
    const text = readFileSync(file, "utf8");
    const close = text.lastIndexOf(")");
    const fields = text.slice(close + 2).split(" ");
    // fields[0] is field 3 (state): ppid is field 4, utime 14, stime 15.
    return {
      comm: text.slice(text.indexOf("(") + 1, close),
      state: fields[0],
      ppid: Number(fields[1]),
      ticks: Number(fields[11]) + Number(fields[12]),
    };
  } catch {
    return null;
  }
}

const statFile = ({ pid, tid }) => (tid ? `/proc/${pid}/task/${tid}/stat` : `/proc/${pid}/stat`);

function peakMemoryMb(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB/m);
    return match ? Number(match[1]) / 1024 : null;
  } catch {
    return null;
  }
}

function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readStat(`/proc/${entry}/stat`);
    if (!stat) continue;
    if (!children.has(stat.ppid)) children.set(stat.ppid, []);
    children.get(stat.ppid).push({ pid: Number(entry), comm: stat.comm });
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      found.push(child);
      walk(child.pid);
    }
  };
  walk(root);
  return found;
}

// The viewer (started by WebKitWebDriver), the engine's processes below it, and the web
// process's main thread, which runs the page's script, layout and drawing calls.
export function viewerProcesses(driverPid) {
  const viewerName = path.basename(viewerBinary).slice(0, 15);
  const viewer = descendants(driverPid).find((p) => p.comm === viewerName);
  if (!viewer) throw new Error(`no ${viewerName} process below WebKitWebDriver (pid ${driverPid})`);
  const below = descendants(viewer.pid);
  const web = below.filter((p) => p.comm.startsWith("WebKitWebProces")).map((p) => ({ ...p, label: "web process" }));
  return {
    viewer: { ...viewer, label: "UI process" },
    web,
    webMainThreads: web.map((p) => ({ ...p, tid: p.pid, label: "web main thread" })),
    network: below.filter((p) => p.comm.startsWith("WebKitNetworkPr")).map((p) => ({ ...p, label: "network process" })),
  };
}

// Starts CPU accounting for a list of processes and threads; the result's `stop` gives each
// one's CPU use over the time between, in percent of one core.
export function cpuMeter(list) {
  const ticks = () => new Map(list.map((p) => [statFile(p), readStat(statFile(p))?.ticks ?? null]));
  const before = ticks();
  const start = performance.now();
  return {
    stop() {
      const after = ticks();
      const seconds = (performance.now() - start) / 1000;
      return list.map((p) => {
        const a = before.get(statFile(p));
        const b = after.get(statFile(p));
        return {
          label: p.label,
          pid: p.pid,
          thread: Boolean(p.tid),
          cpuPercent: a !== null && b !== null ? ((b - a) / clockTicks / seconds) * 100 : null,
          peakMb: p.tid ? null : peakMemoryMb(p.pid),
        };
      });
    },
  };
}

// Closing the WebDriver session does not always end the viewer before the driver is stopped;
// an orphaned viewer would keep running and hold the driver's output pipe open.
export async function endProcess({ pid, comm }) {
  const alive = () => {
    const stat = readStat(`/proc/${pid}/stat`);
    return stat !== null && stat.comm === comm && stat.state !== "Z";
  };
  for (const [signal, waitMs] of [[null, 5000], ["SIGTERM", 3000], ["SIGKILL", 1000]]) {
    if (!alive()) return;
    if (signal) process.kill(pid, signal);
    for (const deadline = Date.now() + waitMs; alive() && Date.now() < deadline; ) await sleep(100);
  }
}
