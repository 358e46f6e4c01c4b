// End-to-end frame rate of the real viewer against the development server, beside a bare page
// that draws the same stream the same way in the same window and web process. Prints figures
// and goal lines; it never fails on a figure. Run it through bench/run-e2e-framerate.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Viewer, apiToken, devserverBinary, repoRoot, startDevserver, viewerBinary } from "../../e2e/lib/harness.mjs";
import { measureBarePage } from "./bare.mjs";
import { parseOptions } from "./cli.mjs";
import { measureViewer } from "./live.mjs";
import { measureRecordingCost, reportRecordingCost } from "./recording.mjs";
import { startBusyLoops } from "./load.mjs";
import { endProcess, viewerProcesses } from "./procstat.mjs";
import { report } from "./report.mjs";
import { STREAMS, devserverArgs, ensureClip } from "./streams.mjs";

// Engine settings that change how pages are drawn without a GPU.
const RENDERING_VARIABLES = [
  "WEBKIT_SKIA_ENABLE_CPU_RENDERING",
  "WEBKIT_DISABLE_COMPOSITING_MODE",
  "WEBKIT_DISABLE_DMABUF_RENDERER",
  "GSK_RENDERER",
  "LIBGL_ALWAYS_SOFTWARE",
];
// Time each stream needs beside its measured windows: start-up, sign-in, warm-up, clip upload;
// twice that on a loaded machine, so the busy loops outlast every window.
const SETUP_SECONDS_PER_STREAM = 60;

function renderingSetting(viewerLog) {
  const variables = Object.keys(process.env).filter((name) => RENDERING_VARIABLES.includes(name) || /^VELMORA_.*RENDER/.test(name));
  const set = variables.map((name) => `${name}=${process.env[name]}`).join(" ");
  const logLine = viewerLog.split("\n").find((line) => /render/i.test(line));
  return [set || "no rendering variable set", logLine && `viewer log: ${logLine.trim()}`].filter(Boolean).join("; ");
}

async function measureStream(name, opts, busy) {
  const stream = STREAMS[name];
  const clip = ensureClip(stream);
  const server = await startDevserver(`framebench-devserver-${name}`, devserverArgs(stream, clip));
  let viewer;
  let viewerProcess;
  try {
    const token = await apiToken(server.url);
    viewer = await Viewer.launch(`framebench-${name}`);
    viewerProcess = viewerProcesses(viewer.driver.child.pid).viewer;
    console.log(`${name}: viewer for ${opts.seconds} s...`);
    const live = await measureViewer(viewer, server.url, token, stream, opts.seconds, opts);
    const busyRunning = busy?.running() ?? 0;
    let recording = null;
    if (stream.audio && opts.recordingSeconds > 0) {
      console.log(`${name}: recording off and on, ${opts.recordingSeconds} s each...`);
      recording = await measureRecordingCost(viewer, opts.recordingSeconds);
    }
    console.log(`${name}: bare page, three runs of ${opts.bareSeconds} s...`);
    const bare = await measureBarePage(viewer, clip, stream, live.screen, opts.bareSeconds);
    const setting = {
      busyLoops: opts.busy,
      busyLoopsRunningAtEnd: busyRunning,
      busyNice: busy?.nice ?? null,
      rendering: renderingSetting(viewer.log),
    };
    const goals = report({ name, stream, live, bare, setting });
    if (recording) reportRecordingCost(name, recording);
    delete live.screen.markup;
    return { stream, setting, live, bare, goals, recording };
  } catch (error) {
    // A crashed web process ends the WebDriver session; say so rather than leave a driver error.
    if (viewer?.log.includes("Web process terminated")) {
      throw new Error(`${error instanceof Error ? error.message : error}; the web process crashed, see ${viewer.driver.logFile}`);
    }
    throw error;
  } finally {
    await viewer?.close();
    if (viewerProcess) await endProcess(viewerProcess);
    await server.stop();
  }
}

const opts = parseOptions(process.argv.slice(2));
for (const [binary, variable] of [[viewerBinary, "VELMORA_BIN"], [devserverBinary, "VELMORA_DEVSERVER_BIN"]]) {
  if (!existsSync(binary)) {
    console.error(`${binary} not found: build it, or set VELMORA_BUILD_DIR or ${variable}`);
    process.exit(1);
  }
}
const outDir = process.env.VELMORA_ARTIFACTS ?? path.join(repoRoot, "build", "bench");
mkdirSync(outDir, { recursive: true });

const busySeconds =
  2 * opts.streams.length * (opts.seconds + 3 * opts.bareSeconds + 2 * opts.recordingSeconds + SETUP_SECONDS_PER_STREAM);
const busy = opts.busy > 0 ? startBusyLoops(opts.busy, busySeconds) : null;
if (busy) console.log(`${opts.busy} busy loops for at most ${busySeconds} s`);
const figures = {};
try {
  for (const name of opts.streams) figures[name] = await measureStream(name, opts, busy);
  const file = path.join(outDir, "e2e_framerate.json");
  writeFileSync(file, JSON.stringify(figures, null, 2) + "\n");
  console.log(`\nFigures in ${file}`);
} catch (error) {
  console.error(`e2e_framerate: ${error instanceof Error ? error.message : error}`);
  process.exitCode = 1;
} finally {
  busy?.stop();
}
