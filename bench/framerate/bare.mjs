// The bare page in the viewer's own window and web process: the same clip decoded and drawn
// the way the viewer draws, with and without the viewer's layers, and the decode-only rate.
import { readFileSync } from "node:fs";
import { waitFor } from "../../e2e/lib/harness.mjs";
import { busyFigures, installBusyProbe, readBusyProbe } from "./page/busy-probe.mjs";
import { runDecodeOnly, runDisplayed, setUpBarePage, splitClip } from "./page/bare-page.mjs";
import { h264PageScript } from "./page/ui-modules.mjs";
import { pageScript } from "./page/script.mjs";
import { cpuMeter, viewerProcesses } from "./procstat.mjs";
import { latencyFigures } from "./stats.mjs";

const CLIP_CHUNK_CHARS = 1 << 20;

// Loads an app address the app has no screen for, then replaces the page with the captured
// session screen; the app's styles stay. The clip is split once and kept in the page.
async function openBarePage(viewer, clipFile) {
  await viewer.session.navigate("app://localhost/bench-bare");
  await waitFor("the bare page", () => viewer.run("return document.readyState === 'complete'"));
  await viewer.run(h264PageScript());
  await viewer.run(pageScript(installBusyProbe));
  await viewer.run("window.__clip = []");
  const text = readFileSync(clipFile).toString("base64");
  for (let at = 0; at < text.length; at += CLIP_CHUNK_CHARS) {
    await viewer.run("window.__clip.push(arguments[0])", text.slice(at, at + CLIP_CHUNK_CHARS));
  }
  const split = await viewer.run(pageScript(splitClip));
  if (split.units === 0) throw new Error("the clip holds no access unit with a key frame");
  return split;
}

// One timed run in the page; `run` is a page function that ends with its done callback.
async function timedRun(viewer, run, seconds, ...args) {
  const procs = viewerProcesses(viewer.driver.child.pid);
  const meter = cpuMeter([procs.viewer, ...procs.web, ...procs.webMainThreads]);
  const busy0 = await viewer.run(pageScript(readBusyProbe));
  await viewer.session.setTimeouts({ script: (seconds + 60) * 1000 });
  const result = await viewer.session.executeAsync(pageScript(run), seconds, ...args);
  const busy1 = await viewer.run(pageScript(readBusyProbe));
  const processes = meter.stop();
  if (result.error) throw new Error(`bare page decoder: ${result.error}`);
  return { result, processes, mainThread: busyFigures(busy0, busy1) };
}

export async function measureBarePage(viewer, clipFile, stream, screen, seconds) {
  const split = await openBarePage(viewer, clipFile);
  const displayed = async (layers) => {
    const page = await viewer.run(pageScript(setUpBarePage), screen.markup, screen.bodyClass, layers, stream.width, stream.height);
    const { result, processes, mainThread } = await timedRun(viewer, runDisplayed, seconds, stream.fps);
    return {
      layers: page.layers,
      window: page.window,
      unitsFed: result.fed,
      picturesDecoded: result.decoded,
      pictures: result.drawn,
      seconds: result.seconds,
      picturesPerSecond: result.drawn / result.seconds,
      // Display frames the drawing asked for that came; each one ends a wait for the next draw.
      displayFramesPerSecond: result.displayFrames / result.seconds,
      latencyMs: { fedToDrawn: latencyFigures(result.latencies), dueToDrawn: latencyFigures(result.fromDue) },
      mainThread,
      processes,
    };
  };
  const withLayers = await displayed(true);
  const pictureOnly = await displayed(false);
  const decode = await timedRun(viewer, runDecodeOnly, seconds);
  return {
    codec: split.codec,
    units: split.units,
    keyUnits: split.keys,
    clipBytes: split.bytes,
    withLayers,
    pictureOnly,
    decodeOnly: {
      pictures: decode.result.drawn,
      seconds: decode.result.seconds,
      picturesPerSecond: decode.result.drawn / decode.result.seconds,
      processes: decode.processes,
    },
  };
}
