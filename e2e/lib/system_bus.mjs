// A private stand-in for the system bus with logind on it, for a viewer started with `env`.
import path from "node:path";
import { Process } from "./processes.mjs";
import { waitFor } from "./waiting.mjs";

export async function startSystemBusWithLogind(name) {
  // A bus like the session bus: anyone may own any name on it.
  const bus = new Process(`${name}-system-bus`, "dbus-daemon", ["--session", "--nofork", "--print-address=1"], process.env);
  let logind;
  const stop = async () => {
    await logind?.stop();
    await bus.stop();
  };
  try {
    const address = await waitFor("the private bus's address", () => bus.output.match(/^unix:\S+/m)?.[0]);
    logind = new Process(`${name}-logind`, "/usr/bin/python3", [path.join(import.meta.dirname, "logind_standin.py"), address], process.env);
    await waitFor("the logind stand-in to own its name", () => logind.output.includes("owned"));
    let resumes = 0;
    return {
      env: { DBUS_SYSTEM_BUS_ADDRESS: address },
      // Says the system has just resumed from sleep; resolves once the signal is on the bus.
      async resume() {
        resumes += 1;
        logind.child.kill("SIGUSR1");
        await waitFor("the resume signal", () => logind.output.split("resumed").length - 1 >= resumes);
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}
