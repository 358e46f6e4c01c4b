// End-to-end frame rate of the real viewer: a 1080p60 clip streamed by the development server,
// drawn in the real window, with the losses, agent-to-drawn latency and process costs on the
// way; and beside it the engine's own decode-and-draw rate for the same clip in a bare page.
// Prints figures and goal lines; it never fails on a figure. Run it through run-e2e-framerate.
//
//   node bench/e2e_framerate.mjs [--seconds 30] [--bare-seconds 10]
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, renameSync, statSync, writeFileSync } from "node:fs";
import { availableParallelism, loadavg } from "node:os";
import path from "node:path";
import { Viewer, devserverBinary, repoRoot, sleep, startDevserver, viewerBinary, waitFor } from "../e2e/lib/harness.mjs";

const WIDTH = 1920;
const HEIGHT = 1080;
const FPS = 60;
const CLIP_FRAMES = 600;
const CODEC = "avc1.42001f";
const WARM_UP_MS = 2000;
// Messages sent before the agent counter is read can still be on their way to the page.
const IN_FLIGHT_GRACE_MS = 1000;
const CLIP_CHUNK_CHARS = 1 << 20;

function options(argv) {
  const opts = { seconds: 30, bareSeconds: 10 };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = Number(argv[i + 1]);
    if ((arg === "--seconds" || arg === "--bare-seconds") && Number.isFinite(value) && value > 0) {
      opts[arg === "--seconds" ? "seconds" : "bareSeconds"] = value;
      i++;
    } else {
      console.error(`usage: e2e_framerate.mjs [--seconds N] [--bare-seconds N] (bad argument: ${arg})`);
      process.exit(2);
    }
  }
  return opts;
}

const opts = options(process.argv.slice(2));
for (const [binary, variable] of [[viewerBinary, "VELMORA_BIN"], [devserverBinary, "VELMORA_DEVSERVER_BIN"]]) {
  if (!existsSync(binary)) {
    console.error(`${binary} not found: build it, or set VELMORA_BUILD_DIR or ${variable}`);
    process.exit(1);
  }
}
const outDir = process.env.VELMORA_ARTIFACTS ?? path.join(repoRoot, "build", "bench");
const cacheDir = path.join(repoRoot, "build", "bench");
mkdirSync(outDir, { recursive: true });
mkdirSync(cacheDir, { recursive: true });

// ---------------------------------------------------------------------------------------------
// Page instrumentation for the live session, installed before the session opens. Prototype and
// function-object hooks only: the app itself is unchanged.
//
// Every video message's send time (bytes 1..8, u64 LE, microseconds since the epoch) is taken
// where the page turns the bridge's base64 into bytes. Each chunk the decoder accepts carries
// the send time of the message it came from into a FIFO, and each drawn VideoFrame takes the
// oldest entry: the decoder gives one picture per chunk, in order.
const LIVE_HOOKS = `
if (window.__fb) return false;
const capacity = arguments[0];
const fb = (window.__fb = {
  arrivals: 0, decodes: 0, draws: 0, recording: false, hook: "none", maxDecodeQueue: 0,
  sends: new Float64Array(capacity), nSends: 0,
  total: new Float64Array(capacity), toPage: new Float64Array(capacity), inPage: new Float64Array(capacity), nLat: 0,
});
// Chunks not drawn yet, by their timestamp (a decoded picture carries its chunk's). The page
// may release a picture undrawn when a newer one comes within the same display frame, so a
// drawn picture also retires every older entry.
const pending = new Map();
let lastSend = 0, lastArrive = 0;
const now = () => performance.timeOrigin + performance.now();
const sendMs = (b0, b1, b2, b3, b4, b5, b6, b7) =>
  ((b4 | (b5 << 8) | (b6 << 16) | (b7 << 24)) >>> 0) * 4294967296 / 1000 +
  ((b0 | (b1 << 8) | (b2 << 16) | (b3 << 24)) >>> 0) / 1000;
const arrived = (send) => {
  fb.arrivals++;
  lastSend = send;
  lastArrive = now();
  if (fb.nSends < capacity) fb.sends[fb.nSends++] = send;
};
const seenBytes = (m) => {
  if (m instanceof Uint8Array && m.length >= 14 && m[0] === 1) arrived(sendMs(m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]));
};
const seenBinary = (s) => {
  if (typeof s === "string" && s.length >= 14 && s.charCodeAt(0) === 1) {
    const c = (i) => s.charCodeAt(i);
    arrived(sendMs(c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8)));
  }
};

const fromBase64 = Uint8Array.fromBase64;
if (typeof fromBase64 === "function") {
  fb.hook = "Uint8Array.fromBase64";
  const wrapped = function (...args) {
    const out = Reflect.apply(fromBase64, this, args);
    seenBytes(out);
    return out;
  };
  Object.defineProperty(Uint8Array, "fromBase64", { value: wrapped, writable: true, configurable: true });
  // Code that kept a reference to the function from before the hook calls it through
  // .call/.apply; those are looked up on the function object itself.
  Object.defineProperty(fromBase64, "call", {
    value: function (thisArg, ...args) { const out = Reflect.apply(fromBase64, thisArg, args); seenBytes(out); return out; },
    configurable: true,
  });
  Object.defineProperty(fromBase64, "apply", {
    value: function (thisArg, args) { const out = Reflect.apply(fromBase64, thisArg, args ?? []); seenBytes(out); return out; },
    configurable: true,
  });
} else {
  fb.hook = "atob";
  const atob0 = window.atob;
  window.atob = function (text) {
    const out = Reflect.apply(atob0, this, [text]);
    seenBinary(out);
    return out;
  };
}

const decode0 = VideoDecoder.prototype.decode;
VideoDecoder.prototype.decode = function (chunk) {
  const result = Reflect.apply(decode0, this, [chunk]);
  fb.decodes++;
  if (fb.recording && this.decodeQueueSize > fb.maxDecodeQueue) fb.maxDecodeQueue = this.decodeQueueSize;
  pending.set(chunk.timestamp, [lastSend, lastArrive]);
  return result;
};

// Main-thread time of the 2-D calls each picture costs: the picture itself and the overlay.
fb.busy = { drawImage: 0, clearRect: 0, putImageData: 0 };
const timed = (name) => {
  const original = CanvasRenderingContext2D.prototype[name];
  CanvasRenderingContext2D.prototype[name] = function () {
    if (!fb.recording) return Reflect.apply(original, this, arguments);
    const t0 = performance.now();
    const result = Reflect.apply(original, this, arguments);
    fb.busy[name] += performance.now() - t0;
    return result;
  };
};
timed("clearRect");
timed("putImageData");

const draw0 = CanvasRenderingContext2D.prototype.drawImage;
CanvasRenderingContext2D.prototype.drawImage = function (image) {
  const t0 = performance.now();
  const result = Reflect.apply(draw0, this, arguments);
  if (image instanceof VideoFrame) {
    const t1 = performance.now();
    const t = performance.timeOrigin + t1;
    if (fb.recording) fb.busy.drawImage += t1 - t0;
    fb.draws++;
    const entry = pending.get(image.timestamp);
    for (const key of pending.keys()) {
      if (key > image.timestamp) break;
      pending.delete(key);
    }
    if (entry) {
      const [send, arrive] = entry;
      if (fb.recording && send > 0 && fb.nLat < capacity) {
        fb.total[fb.nLat] = t - send;
        fb.toPage[fb.nLat] = arrive - send;
        fb.inPage[fb.nLat] = t - arrive;
        fb.nLat++;
      }
    }
  }
  return result;
};
return true;
`;

const LIVE_SNAPSHOT = `
const fb = window.__fb;
fb.recording = arguments[0];
return { arrivals: fb.arrivals, decodes: fb.decodes, draws: fb.draws, at: performance.now(), hook: fb.hook,
         busy: { ...fb.busy }, maxDecodeQueue: fb.maxDecodeQueue };
`;

// How far the page's clock (timeOrigin + now) is behind the wall clock, in ms. Date.now() is
// whole milliseconds, floored: averaged over a few milliseconds it is 0.5 ms behind.
const CLOCK_SKEW = `
let sum = 0, n = 0;
const end = performance.now() + 5;
while (performance.now() < end) {
  sum += Date.now() - (performance.timeOrigin + performance.now());
  n++;
}
return sum / n + 0.5;
`;

const LIVE_RESULTS = `
const fb = window.__fb;
return { sends: Array.from(fb.sends.subarray(0, fb.nSends)),
         total: Array.from(fb.total.subarray(0, fb.nLat)),
         toPage: Array.from(fb.toPage.subarray(0, fb.nLat)),
         inPage: Array.from(fb.inPage.subarray(0, fb.nLat)) };
`;

// ---------------------------------------------------------------------------------------------
// The bare page: the same clip from memory, split into access units, decoded and drawn as fast
// as the engine goes.
const BARE_PAGE = `
const body = document.createElement("body");
body.style.margin = "0";
const canvas = document.createElement("canvas");
canvas.width = ${WIDTH};
canvas.height = ${HEIGHT};
body.appendChild(canvas);
document.body = body;
window.__clip = [];
return true;
`;

const BARE_SPLIT = `
const text = window.__clip.join("");
window.__clip = null;
let data;
if (typeof Uint8Array.fromBase64 === "function") {
  data = Uint8Array.fromBase64(text);
} else {
  const s = atob(text);
  data = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) data[i] = s.charCodeAt(i);
}
// NAL units: [start of the start code, first byte of the unit].
const nals = [];
for (let i = 0; i + 3 < data.length; ) {
  if (data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 1) {
    nals.push([i > 0 && data[i - 1] === 0 ? i - 1 : i, i + 3]);
    i += 3;
  } else {
    i++;
  }
}
// An access unit begins at a delimiter, at SEI or parameter sets after a picture, or at the
// first slice of the next picture (first_mb_in_slice == 0, a lone 1 bit in ue(v)).
const units = [];
let begin = -1, hasPicture = false, key = false;
const close = (end) => {
  if (begin >= 0 && hasPicture) units.push({ data: data.subarray(begin, end), key });
};
for (const [start, at] of nals) {
  const type = data[at] & 0x1f;
  const vcl = type === 1 || type === 5;
  const boundary =
    type === 9 ||
    (hasPicture && (type === 6 || type === 7 || type === 8 || (type >= 14 && type <= 18))) ||
    (hasPicture && vcl && (data[at + 1] & 0x80) !== 0);
  if (begin < 0 || boundary) {
    close(start);
    begin = start;
    hasPicture = false;
    key = false;
  }
  if (vcl) hasPicture = true;
  if (type === 5) key = true;
}
close(data.length);
while (units.length && !units[0].key) units.shift();
window.__units = units;
return { bytes: data.length, units: units.length, keys: units.filter((u) => u.key).length };
`;

const BARE_RUN = `
const [seconds, done] = arguments;
const units = window.__units;
const ctx = document.querySelector("canvas").getContext("2d", { alpha: false });
const IN_FLIGHT = 4;
let submitted = 0, drawn = 0, next = 0, timestamp = 0, finished = false, error = null, lastDraw = 0;
const start = performance.now();
const deadline = start + seconds * 1000;
const finish = () => {
  if (finished) return;
  finished = true;
  if (decoder.state !== "closed") decoder.close();
  done({ drawn, submitted, seconds: ((lastDraw || performance.now()) - start) / 1000, error, units: units.length });
};
const feed = () => {
  if (finished) return;
  if (performance.now() >= deadline) {
    if (drawn === submitted) finish();
    return;
  }
  while (submitted - drawn < IN_FLIGHT) {
    const unit = units[next];
    next = (next + 1) % units.length;
    timestamp += 16667;
    try {
      decoder.decode(new EncodedVideoChunk({ type: unit.key ? "key" : "delta", timestamp, data: unit.data }));
    } catch (e) {
      error = String(e);
      finish();
      return;
    }
    submitted++;
  }
};
const decoder = new VideoDecoder({
  output: (picture) => {
    ctx.drawImage(picture, 0, 0);
    picture.close();
    drawn++;
    lastDraw = performance.now();
    feed();
  },
  error: (e) => {
    error = String(e);
    finish();
  },
});
decoder.configure({ codec: "${CODEC}", optimizeForLatency: true });
// A decoder that stops giving pictures ends the run instead of hanging it.
setTimeout(finish, seconds * 1000 + 10000);
feed();
`;

// ---------------------------------------------------------------------------------------------
// Processes: CPU time and peak memory from /proc.
const clockTicks = (() => {
  try {
    return Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;
  } catch {
    return 100;
  }
})();

function procStat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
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
    const stat = procStat(entry);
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

// The viewer (started by WebKitWebDriver) and the engine's processes below it.
function viewerProcesses(driverPid) {
  const viewerName = path.basename(viewerBinary).slice(0, 15);
  const viewer = descendants(driverPid).find((p) => p.comm === viewerName);
  if (!viewer) throw new Error(`no ${viewerName} process below WebKitWebDriver (pid ${driverPid})`);
  const below = descendants(viewer.pid);
  return {
    viewer: { ...viewer, label: "viewer" },
    web: below.filter((p) => p.comm.startsWith("WebKitWebProces")).map((p) => ({ ...p, label: "web process" })),
    network: below.filter((p) => p.comm.startsWith("WebKitNetworkPr")).map((p) => ({ ...p, label: "network process" })),
  };
}

// Closing the WebDriver session does not always end the viewer before the driver is stopped;
// an orphaned viewer would keep running and hold the driver's output pipe open.
async function endProcess({ pid, comm }) {
  const alive = () => {
    const stat = procStat(pid);
    return stat !== null && stat.comm === comm && stat.state !== "Z";
  };
  for (const [signal, waitMs] of [[null, 5000], ["SIGTERM", 3000], ["SIGKILL", 1000]]) {
    if (!alive()) return;
    if (signal) process.kill(pid, signal);
    for (const deadline = Date.now() + waitMs; alive() && Date.now() < deadline; ) await sleep(100);
  }
}

function sampleCpu(list) {
  return new Map(list.map((p) => [p.pid, procStat(p.pid)?.ticks ?? null]));
}

function processFigures(list, before, after, seconds) {
  return list.map((p) => {
    const a = before.get(p.pid);
    const b = after.get(p.pid);
    return {
      label: p.label,
      pid: p.pid,
      cpuPercent: a !== null && b !== null && a !== undefined && b !== undefined ? ((b - a) / clockTicks / seconds) * 100 : null,
      peakMb: peakMemoryMb(p.pid),
    };
  });
}

// ---------------------------------------------------------------------------------------------
function percentile(values, p) {
  if (values.length === 0) return null;
  const sorted = Float64Array.from(values).sort();
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}

function latencyFigures(values) {
  return { count: values.length, p50: percentile(values, 50), p99: percentile(values, 99), max: percentile(values, 100) };
}

const fixed = (value, digits = 1) => (value === null || value === undefined ? "n/a" : value.toFixed(digits));

function ensureClip() {
  const clip = path.join(cacheDir, `clip-${WIDTH}x${HEIGHT}-${FPS}fps-${CLIP_FRAMES}.h264`);
  const fresh = existsSync(clip) && statSync(clip).size > 0 && statSync(clip).mtimeMs >= statSync(devserverBinary).mtimeMs;
  if (!fresh) {
    console.log(`Making the clip (${WIDTH}x${HEIGHT}, ${FPS} fps, ${CLIP_FRAMES} pictures)...`);
    const partial = `${clip}.part-${process.pid}`;
    execFileSync(devserverBinary, [
      "--make-clip", partial, "--size", `${WIDTH}x${HEIGHT}`, "--fps", String(FPS), "--clip-frames", String(CLIP_FRAMES),
    ], { stdio: ["ignore", "ignore", "inherit"] });
    renameSync(partial, clip);
  }
  return clip;
}

async function login(serverUrl) {
  const response = await fetch(`${serverUrl}/api/auth/login`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ username: "demo", password: "demo1234" }),
  });
  if (!response.ok) throw new Error(`login failed: HTTP ${response.status}`);
  return (await response.json()).token;
}

// The agent's counters and the wall-clock moment they were read (the middle of the request).
async function agentCounters(serverUrl, token, sessionId) {
  const asked = Date.now();
  const response = await fetch(`${serverUrl}/api/dev/agent?session_id=${encodeURIComponent(sessionId)}`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  if (!response.ok) throw new Error(`agent view failed: HTTP ${response.status}`);
  const body = await response.json();
  return { sent: body.video_sent, dropped: body.video_dropped, at: (asked + Date.now()) / 2 };
}

async function liveSession(viewer, serverUrl, token, seconds) {
  const capacity = Math.ceil(FPS * (seconds + 120) * 1.5);
  await viewer.run(LIVE_HOOKS, capacity);

  await viewer.fill("#login-server-url", serverUrl);
  await viewer.fill("#login-username", "demo");
  await viewer.fill("#login-password", "demo1234");
  await viewer.submit('[data-testid="login-form"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");
  await viewer.click('[data-testid="machine-row"][data-online="true"]');
  const address = await waitFor("the session address", async () => {
    const url = await viewer.session.currentUrl();
    return url.includes("/session/") && url;
  });
  const sessionId = new URL(address).searchParams.get("sessionId");
  await waitFor("pictures drawn", async () => (await viewer.run(LIVE_SNAPSHOT, false)).draws >= FPS, { timeoutMs: 30000 });
  const hooked = await viewer.run(LIVE_SNAPSHOT, false);
  if (hooked.arrivals === 0) throw new Error(`pictures are drawn but no video message was seen through ${hooked.hook}`);
  await sleep(WARM_UP_MS);

  const procs = viewerProcesses(viewer.driver.child.pid);
  const procList = [procs.viewer, ...procs.web, ...procs.network];
  const [agent0, page0] = await Promise.all([agentCounters(serverUrl, token, sessionId), viewer.run(LIVE_SNAPSHOT, true)]);
  const cpu0 = sampleCpu(procList);
  const load0 = loadavg()[0];
  const cpuStart = performance.now();
  await sleep(seconds * 1000);
  const [agent1, page1] = await Promise.all([agentCounters(serverUrl, token, sessionId), viewer.run(LIVE_SNAPSHOT, false)]);
  const cpu1 = sampleCpu(procList);
  const load1 = loadavg()[0];
  const cpuSeconds = (performance.now() - cpuStart) / 1000;
  const processes = processFigures(procList, cpu0, cpu1, cpuSeconds);

  await sleep(IN_FLIGHT_GRACE_MS);
  const results = await viewer.run(LIVE_RESULTS);
  // Page times minus agent times: the page clock's lag behind the wall clock comes back in.
  const clockSkewMs = await viewer.run(CLOCK_SKEW);
  const fromAgent = (values) => values.map((ms) => ms + clockSkewMs);
  const reached = results.sends.filter((send) => send > agent0.at && send <= agent1.at).length;
  const sent = agent1.sent - agent0.sent;
  const agentDropped = agent1.dropped - agent0.dropped;
  const pageSeconds = (page1.at - page0.at) / 1000;

  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");

  return {
    sessionId,
    seconds: pageSeconds,
    arrivalHook: page1.hook,
    picturesPerSecond: (page1.draws - page0.draws) / pageSeconds,
    pictures: page1.draws - page0.draws,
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
    latencyMs: {
      agentToDrawn: latencyFigures(fromAgent(results.total)),
      agentToPage: latencyFigures(fromAgent(results.toPage)),
      pageToDrawn: latencyFigures(results.inPage),
    },
    // Main-thread milliseconds per drawn picture spent in the 2-D calls.
    msPerPicture: Object.fromEntries(
      Object.keys(page1.busy).map((name) => [name, (page1.busy[name] - page0.busy[name]) / Math.max(1, page1.draws - page0.draws)]),
    ),
    clockSkewMs,
    processes,
    // Other work on the machine shares its cores with the viewer: keep the load beside the figures.
    loadAverage1m: { start: load0, end: load1 },
  };
}

async function barePage(viewer, clipFile, seconds) {
  await viewer.session.navigate("app://localhost/bench-bare");
  await waitFor("the bare page", () => viewer.run("return document.readyState === 'complete'"));
  await viewer.run(BARE_PAGE);
  const text = readFileSync(clipFile).toString("base64");
  for (let at = 0; at < text.length; at += CLIP_CHUNK_CHARS) {
    await viewer.run("window.__clip.push(arguments[0])", text.slice(at, at + CLIP_CHUNK_CHARS));
  }
  const split = await viewer.run(BARE_SPLIT);
  if (split.units === 0) throw new Error("the clip holds no access unit with a key frame");

  const procs = viewerProcesses(viewer.driver.child.pid);
  const cpu0 = sampleCpu(procs.web);
  const cpuStart = performance.now();
  await viewer.session.setTimeouts({ script: (seconds + 60) * 1000 });
  const run = await viewer.session.executeAsync(BARE_RUN, seconds);
  const cpu1 = sampleCpu(procs.web);
  const cpuSeconds = (performance.now() - cpuStart) / 1000;
  if (run.error) throw new Error(`bare page decoder: ${run.error}`);
  return {
    units: split.units,
    keyUnits: split.keys,
    clipBytes: split.bytes,
    pictures: run.drawn,
    seconds: run.seconds,
    picturesPerSecond: run.drawn / run.seconds,
    processes: processFigures(procs.web, cpu0, cpu1, cpuSeconds),
  };
}

function report(live, bare) {
  const lat = live.latencyMs;
  const rows = [
    ["pictures drawn per second (viewer)", fixed(live.picturesPerSecond, 2)],
    ["pictures drawn per second (bare page)", fixed(bare.picturesPerSecond, 2)],
    ["video messages sent by the agent", String(live.video.sentByAgent)],
    ["video messages reached the page", String(live.video.reachedPage)],
    ["lost in the viewer (backend queue)", String(live.video.lostInViewer)],
    ["dropped by the agent", String(live.video.droppedByAgent)],
    ["lost agent to page, total", String(live.video.lostAgentToPage)],
    ["latency agent to drawn p50 / p99, ms", `${fixed(lat.agentToDrawn.p50)} / ${fixed(lat.agentToDrawn.p99)}`],
    ["  agent to page p50 / p99, ms", `${fixed(lat.agentToPage.p50)} / ${fixed(lat.agentToPage.p99)}`],
    ["  page to drawn p50 / p99, ms", `${fixed(lat.pageToDrawn.p50)} / ${fixed(lat.pageToDrawn.p99)}`],
    [
      "chunks submitted / pictures drawn",
      `${live.chunksSubmitted} / ${live.pictures} (decodeQueueSize up to ${live.maxDecodeQueueSize})`,
    ],
    [
      "chunks not yet drawn, start -> end",
      `${live.pendingPictures.start} -> ${live.pendingPictures.end}`,
    ],
    [
      "main thread ms per picture",
      `drawImage ${fixed(live.msPerPicture.drawImage, 2)}, overlay clearRect ${fixed(live.msPerPicture.clearRect, 2)}` +
        ` + putImageData ${fixed(live.msPerPicture.putImageData, 2)}`,
    ],
  ];
  const width = Math.max(...rows.map(([name]) => name.length)) + 2;
  console.log(`\nVelmora end to end: ${WIDTH}x${HEIGHT} at ${FPS} fps, ${fixed(live.seconds)} s window`);
  console.log(
    `  (machine load average ${fixed(live.loadAverage1m.start, 2)} -> ${fixed(live.loadAverage1m.end, 2)} ` +
      `on ${availableParallelism()} cores; page clock ${fixed(live.clockSkewMs, 2)} ms behind the wall clock)`,
  );
  for (const [name, value] of rows) console.log(`  ${name.padEnd(width)}${value}`);

  console.log(`\n  ${"process".padEnd(28)}${"CPU % of one core".padStart(18)}${"peak MB".padStart(10)}`);
  const procRow = (label, p) =>
    console.log(`  ${`${label} (${p.pid})`.padEnd(28)}${fixed(p.cpuPercent).padStart(18)}${fixed(p.peakMb).padStart(10)}`);
  for (const p of live.processes) procRow(p.label, p);
  for (const p of bare.processes) procRow(`${p.label}, bare page`, p);

  const bareBelow = bare.picturesPerSecond < FPS;
  const rateGoal = bareBelow ? 0.9 * bare.picturesPerSecond : FPS;
  const goals = {
    fullRateNothingDropped: live.picturesPerSecond >= FPS - 0.5 && live.video.lostAgentToPage === 0,
    atLeast90PercentOfBare: bareBelow ? live.picturesPerSecond >= rateGoal : null,
    latencyP99Under50ms: lat.agentToDrawn.p99 !== null && lat.agentToDrawn.p99 < 50,
  };
  const verdict = (ok) => (ok === null ? "n/a" : ok ? "met" : "NOT met");
  console.log("\nGoals");
  console.log(
    `  ${FPS} pictures/s drawn with nothing dropped: ${verdict(goals.fullRateNothingDropped)} ` +
      `(${fixed(live.picturesPerSecond, 2)}/s, ${live.video.lostAgentToPage} lost)`,
  );
  console.log(
    `  at least 0.9 of the bare page's rate where that is below ${FPS}: ${verdict(goals.atLeast90PercentOfBare)} ` +
      (bareBelow
        ? `(${fixed(live.picturesPerSecond, 2)}/s against ${fixed(rateGoal, 2)}/s)`
        : `(bare page ${fixed(bare.picturesPerSecond, 1)}/s)`),
  );
  console.log(`  latency p99 under 50 ms: ${verdict(goals.latencyP99Under50ms)} (${fixed(lat.agentToDrawn.p99)} ms)`);
  return goals;
}

const clip = ensureClip();
const server = await startDevserver("framebench-devserver", [
  "--demo", "--clip", clip, "--size", `${WIDTH}x${HEIGHT}`, "--fps", String(FPS),
]);
let viewer;
let viewerProcess;
try {
  const token = await login(server.url);
  viewer = await Viewer.launch("framebench");
  viewerProcess = viewerProcesses(viewer.driver.child.pid).viewer;
  console.log(`Streaming for ${opts.seconds} s...`);
  const live = await liveSession(viewer, server.url, token, opts.seconds);
  console.log(`Bare page for ${opts.bareSeconds} s...`);
  const bare = await barePage(viewer, clip, opts.bareSeconds);
  const goals = report(live, bare);
  const file = path.join(outDir, "e2e_framerate.json");
  writeFileSync(
    file,
    JSON.stringify({ clip: { width: WIDTH, height: HEIGHT, fps: FPS, frames: CLIP_FRAMES, codec: CODEC }, live, bare, goals }, null, 2) + "\n",
  );
  console.log(`\nFigures in ${file}`);
} catch (error) {
  // A crashed web process ends the WebDriver session; say so rather than leave a driver error.
  const crashed = viewer?.log.includes("Web process terminated");
  console.error(`e2e_framerate: ${error instanceof Error ? error.message : error}`);
  if (crashed) console.error(`e2e_framerate: the web process crashed during the run; see ${viewer.driver.logFile}`);
  process.exitCode = 1;
} finally {
  await viewer?.close();
  if (viewerProcess) await endProcess(viewerProcess);
  await server.stop();
}
