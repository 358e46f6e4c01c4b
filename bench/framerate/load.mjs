// Busy loops that compete with the viewer for the cores, for figures on a loaded machine.
// Each loop ends by itself after `seconds`, so none outlives a benchmark that was cut short.
import { spawn } from "node:child_process";

export function startBusyLoops(count, seconds) {
  const children = Array.from({ length: count }, () =>
    spawn(process.execPath, ["-e", `const end = Date.now() + ${Math.ceil(seconds * 1000)}; while (Date.now() < end) {}`], {
      stdio: "ignore",
    }),
  );
  return {
    count,
    stop() {
      for (const child of children) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    },
  };
}
