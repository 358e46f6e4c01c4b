// Busy loops that compete with the viewer for the cores, for figures on a loaded machine.
// Each loop ends by itself after `seconds`, so none outlives a benchmark that was cut short.
import { spawn } from "node:child_process";
import { getPriority, setPriority } from "node:os";

export function startBusyLoops(count, seconds) {
  // The benchmark's own priority, which the viewer inherits too: the loops compete as equals
  // even when the benchmark itself was started with a nice value.
  const nice = getPriority();
  const children = Array.from({ length: count }, () => {
    const child = spawn(process.execPath, ["-e", `const end = Date.now() + ${Math.ceil(seconds * 1000)}; while (Date.now() < end) {}`], {
      stdio: "ignore",
    });
    setPriority(child.pid, nice);
    return child;
  });
  const alive = (child) => child.exitCode === null && child.signalCode === null;
  return {
    count,
    nice,
    running: () => children.filter(alive).length,
    stop() {
      for (const child of children) if (alive(child)) child.kill("SIGKILL");
    },
  };
}
