// The real viewer in a live session: pictures drawn, video messages lost on the way,
// agent-to-drawn latency, how busy the page's main thread was and what each process cost; and
// what was lost or repaired, whether the pictures stayed whole, and the bridge round trips.
import { loadavg } from "node:os";
import { agentView, sleep, waitFor } from "../../e2e/lib/harness.mjs";
import { busyFigures, installBusyProbe, readBusyProbe } from "./page/busy-probe.mjs";
import { captureScreen, clockSkew, installLiveHooks, liveResults, liveSnapshot } from "./page/live-hooks.mjs";
import { installPictureCheck, pictureChecks, readPictureScript } from "./page/picture-check.mjs";
import { pageScript } from "./page/script.mjs";
import { videoReadersScript } from "./page/ui-modules.mjs";
import { countVideo, workerHooks } from "./page/video-hooks.mjs";
import { cpuMeter, viewerProcesses } from "./procstat.mjs";
import { stageFigures, withAgentSendTimes } from "./stages.mjs";
import { lossFigures } from "./losses.mjs";
import { measureInput } from "./input.mjs";

const FIRST_PICTURES = 10;
const WARM_UP_MS = 2000;
// Messages sent before the agent counter is read can still be on their way to the page.
const IN_FLIGHT_GRACE_MS = 1000;

// The agent's counters and the wall-clock moment they were read: the server says when, an older
// one leaves the middle of the request (off by a message or so on a loaded machine).
async function agentCounters(serverUrl, token, sessionId) {
  const asked = Date.now();
  const body = await agentView(serverUrl, token, sessionId);
  const at = body.read_at_us === undefined ? (asked + Date.now()) / 2 : body.read_at_us / 1000;
  return {
    sent: body.video_sent,
    dropped: body.video_dropped,
    audioSent: body.audio_sent,
    audioDropped: body.audio_dropped,
    at,
  };
}

// checkEveryMs: how often the displayed picture is checked (0: never). videoWorker: "on" or "off"
// sets the viewer's switch for decoding and drawing in a worker; null leaves the viewer's default.
// streamPath: "socket", "response" or "pull", how the page takes the stream; recordingWorker: "on" or "off",
// where a recording is made; inputPath: "socket" or "bridge", how the page sends input.
export async function measureViewer(viewer, serverUrl, token, stream, seconds, { checkEveryMs, videoWorker, streamPath, recordingWorker, inputPath }) {
  const snapshot = (recording) => viewer.session.executeAsync(pageScript(liveSnapshot), recording);
  const checks = (on) => viewer.run(pageScript(pictureChecks), on && checkEveryMs > 0);
  if (videoWorker) await viewer.run(`localStorage.setItem("velmora.videoWorker", arguments[0])`, videoWorker);
  await viewer.run(`localStorage.setItem("velmora.streamPath", arguments[0])`, streamPath);
  await viewer.run(`localStorage.setItem("velmora.recordingWorker", arguments[0])`, recordingWorker);
  await viewer.run(`localStorage.setItem("velmora.inputPath", arguments[0])`, inputPath);
  await viewer.run(videoReadersScript());
  await viewer.run(pageScript(installLiveHooks, countVideo, workerHooks), Math.ceil(stream.fps * (seconds + 120) * 1.5));
  await viewer.run(pageScript(installBusyProbe));
  await viewer.run(readPictureScript());
  await viewer.run(pageScript(installPictureCheck), checkEveryMs || 1000, stream.width, stream.height);

  const sessionId = await viewer.signInAndOpenSession(serverUrl);
  // A few pictures show the stream is flowing; on a loaded machine they come slowly.
  await waitFor(
    "pictures drawn",
    async () => {
      const counts = await snapshot(false);
      if (counts.workerError) throw new Error(`the video worker did not start: ${counts.workerError}`);
      return counts.draws >= FIRST_PICTURES;
    },
    { timeoutMs: 60000 },
  );
  const hooked = await snapshot(false);
  if (hooked.arrivals === 0) throw new Error(`pictures are drawn but no video message was seen through ${hooked.hook}`);
  await sleep(WARM_UP_MS);

  const procs = viewerProcesses(viewer.driver.child.pid);
  const [agent0, page0, busy0, checks0] = await Promise.all([
    agentCounters(serverUrl, token, sessionId),
    snapshot(true),
    viewer.run(pageScript(readBusyProbe)),
    checks(true),
  ]);
  const meter = cpuMeter([procs.viewer, ...procs.web, ...procs.webMainThreads, ...procs.network]);
  const load0 = loadavg()[0];
  await sleep(seconds * 1000);
  const [agent1, page1, busy1, checks1] = await Promise.all([
    agentCounters(serverUrl, token, sessionId),
    snapshot(false),
    viewer.run(pageScript(readBusyProbe)),
    checks(false),
  ]);
  const processes = meter.stop();
  const load1 = loadavg()[0];

  await sleep(IN_FLIGHT_GRACE_MS);
  const results = await viewer.session.executeAsync(pageScript(liveResults));
  // Page times minus agent times: the page clock's lag behind the wall clock comes back in.
  const clockSkewMs = await viewer.run(pageScript(clockSkew));
  const { recent_video: agentSendTimes } = await agentView(serverUrl, token, sessionId);
  const screen = await viewer.run(pageScript(captureScreen));
  const reached = results.sends.filter((send) => send > agent0.at && send <= agent1.at).length;
  const sent = agent1.sent - agent0.sent;
  const agentDropped = agent1.dropped - agent0.dropped;
  const pageSeconds = (page1.at - page0.at) / 1000;
  const pictures = page1.draws - page0.draws;

  // Input is measured after the figures' window, since the moves bring the toolbar up.
  const input = stream.liveFromClip ? null : { path: inputPath, ...(await measureInput(viewer, serverUrl, token, sessionId, stream, clockSkewMs)) };

  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");

  return {
    input,
    sessionId,
    seconds: pageSeconds,
    arrivalHook: page1.hook,
    videoIn: page1.videoIn,
    picturesPerSecond: pictures / pageSeconds,
    displayFramesPerSecond: (page1.displayFrames - page0.displayFrames) / pageSeconds,
    pictures,
    chunksSubmitted: page1.decodes - page0.decodes,
    maxDecodeQueueSize: page1.maxDecodeQueue,
    // Chunks accepted by the decoder whose pictures were not drawn yet.
    pendingPictures: { start: page0.decodes - page0.draws, end: page1.decodes - page1.draws },
    messagesAtPage: page1.arrivals - page0.arrivals,
    video: {
      sentByAgent: sent,
      droppedByAgent: agentDropped,
      reachedPage: reached,
      lostAgentToPage: sent - reached + agentDropped,
      lostInViewer: sent - reached,
    },
    latencyMs: stageFigures(withAgentSendTimes(results.rows, agentSendTimes), clockSkewMs),
    // Milliseconds per drawn picture spent in the 2-D calls: the picture's on the thread that
    // draws it (videoIn), the overlay's on the page's main thread.
    msPerPicture: Object.fromEntries(
      Object.keys(page1.busy).map((name) => [name, (page1.busy[name] - page0.busy[name]) / Math.max(1, pictures)]),
    ),
    mainThread: busyFigures(busy0, busy1),
    clockSkewMs,
    processes,
    screen,
    // Other work on the machine shares its cores with the viewer: keep the load beside the figures.
    loadAverage1m: { start: load0, end: load1 },
    ...lossFigures({ agent0, agent1, page0, page1, checks0, checks1, results }),
  };
}
