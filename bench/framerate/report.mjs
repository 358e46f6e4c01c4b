// Prints one stream's figures and goal lines; never fails on a figure.
import { availableParallelism } from "node:os";
import { fixed, percent, table, verdict } from "./format.mjs";
import { lossGoals, reportLosses } from "./report-losses.mjs";

const ratio = (a, b) => (b > 0 ? a / b : null);

const loadText = ({ busyLoops, busyNice, busyLoopsRunningAtEnd }) =>
  busyLoops > 0
    ? `${busyLoops} busy loops at nice ${busyNice} as the viewer, ${busyLoopsRunningAtEnd} still running after its window`
    : "0 busy loops";
const mainThreadCpu = (processes) => processes.find((p) => p.thread)?.cpuPercent;
const busyText = (processes, busy) =>
  `${fixed(mainThreadCpu(processes), 0)}% CPU; not free ${percent(busy.delayedShare)} of the time, ` +
  `${busy.stalls} stalls >= 50 ms, longest ${fixed(busy.longestMs, 0)} ms`;

export function report({ name, stream, live, bare, setting }) {
  const lat = live.latencyMs;
  const viewerRate = live.picturesPerSecond;
  const layersRate = bare.withLayers.picturesPerSecond;
  const bareRate = bare.pictureOnly.picturesPerSecond;
  console.log(
    `\nVelmora end to end, ${name}: ${stream.width}x${stream.height} at ${stream.fps} fps ` +
      `(${stream.liveFromClip ? "clip" : "live scene with audio"}), viewer ${fixed(live.seconds)} s, bare runs ${fixed(bare.pictureOnly.seconds)} s`,
  );
  console.log(
    `  machine load average ${fixed(live.loadAverage1m.start, 2)} -> ${fixed(live.loadAverage1m.end, 2)} on ` +
      `${availableParallelism()} cores, ${loadText(setting)}; window ${live.screen.window.join("x")}, ` +
      `picture box ${live.screen.canvasBox.join("x")} (object-fit ${live.screen.canvasFit}); codec ${bare.codec}`,
  );
  console.log(`  rendering: ${setting.rendering}`);
  const videoThread = live.videoIn === "worker" ? "the video worker" : "the page's main thread";
  console.log(`  viewer's video decoded and drawn on ${videoThread}; the bare page draws on its main thread`);
  const ways = { "stream socket": "the backend's stream socket", "stream response": "the pushed stream response" };
  console.log(`  stream taken by the page through: ${ways[live.arrivalHook] ?? "get_frames calls"}`);
  console.log("\n  pictures displayed per second (one per display frame, the newest)");
  table([
    ["viewer", fixed(viewerRate, 2)],
    [`bare page with the viewer's layers`, `${fixed(layersRate, 2)}   viewer/bare ${fixed(ratio(viewerRate, layersRate), 2)}`],
    ["bare page, picture only", `${fixed(bareRate, 2)}   viewer/bare ${fixed(ratio(viewerRate, bareRate), 2)}`],
  ]);
  console.log(
    `  (layers: ${bare.withLayers.layers.join(", ")}; toolbar ${live.screen.toolbarShown ? "shown" : "hidden"}; ` +
      `display frames per second: viewer ${fixed(live.displayFramesPerSecond, 2)} (every one), ` +
      `bare runs ${fixed(bare.withLayers.displayFramesPerSecond, 2)} with layers (those after a picture), ` +
      `${fixed(bare.pictureOnly.displayFramesPerSecond, 2)} picture only)`,
  );
  console.log(`  decode-only (drawn in the decoder's callback, not displayed pictures): ${fixed(bare.decodeOnly.picturesPerSecond, 2)}/s`);
  console.log("");
  table([
    ["video messages sent by the agent", String(live.video.sentByAgent)],
    ["video messages reached the page", String(live.video.reachedPage)],
    ["video messages lost in the viewer", String(live.video.lostInViewer)],
    ["video messages dropped by the agent", String(live.video.droppedByAgent)],
    ["video messages lost, agent to page", String(live.video.lostAgentToPage)],
    ["latency agent took to drawn p50 / p99, ms", `${fixed(lat.agentToDrawn.p50)} / ${fixed(lat.agentToDrawn.p99)}`],
    ...(lat.agentSentToDrawn
      ? [["  agent sent, encoded, to drawn", `${fixed(lat.agentSentToDrawn.p50)} / ${fixed(lat.agentSentToDrawn.p99)}`]]
      : []),
    ["  agent to page p50 / p99, ms", `${fixed(lat.agentToPage.p50)} / ${fixed(lat.agentToPage.p99)}`],
    ["  page to drawn p50 / p99, ms", `${fixed(lat.pageToDrawn.p50)} / ${fixed(lat.pageToDrawn.p99)}`],
    [
      "bare page fed to drawn p50 / p99, ms",
      `${fixed(bare.withLayers.latencyMs.fedToDrawn.p50)} / ${fixed(bare.withLayers.latencyMs.fedToDrawn.p99)} (layers), ` +
        `${fixed(bare.pictureOnly.latencyMs.fedToDrawn.p50)} / ${fixed(bare.pictureOnly.latencyMs.fedToDrawn.p99)} (picture only)`,
    ],
    [
      "bare page due to drawn p50 / p99, ms",
      `${fixed(bare.withLayers.latencyMs.dueToDrawn.p50)} / ${fixed(bare.withLayers.latencyMs.dueToDrawn.p99)} (layers; ` +
        "from the moment a unit was due, so the feed timer's wait for the page's thread counts, as it does for the viewer)",
    ],
    ["chunks submitted / pictures drawn", `${live.chunksSubmitted} / ${live.pictures} (decodeQueueSize up to ${live.maxDecodeQueueSize})`],
    [
      "ms per picture",
      `drawImage ${fixed(live.msPerPicture.drawImage, 2)} (${live.videoIn === "worker" ? "worker" : "main thread"}), ` +
        `overlay clearRect ${fixed(live.msPerPicture.clearRect, 2)} + putImageData ${fixed(live.msPerPicture.putImageData, 2)} (main thread)`,
    ],
  ]);
  console.log("\n  where the time goes, agent to drawn, per stage (ms)");
  table(lat.stages.map(({ from, to, p50, p99 }) => [`  ${from} -> ${to}`, `p50 ${fixed(p50)}  p99 ${fixed(p99)}`]));
  if (lat.backendToDrawn) {
    table([["  the viewer's part: backend arrival -> drawn", `p50 ${fixed(lat.backendToDrawn.p50)}  p99 ${fixed(lat.backendToDrawn.p99)}`]]);
  }
  if (live.input) {
    const { input } = live;
    const way = input.path === "bridge" ? "the command bridge" : "the input socket";
    console.log(`\n  input: ${input.moves} real pointer moves over the picture, ${input.markersSeen} markers seen drawn, sent through ${way}`);
    table([
      ["  page input event -> agent p50 / p99, ms", `${fixed(input.eventToAgent.p50)} / ${fixed(input.eventToAgent.p99)} (${input.eventToAgent.count})`],
      ["  pointer move -> marker drawn p50 / p99, ms", `${fixed(input.eventToMarkerDrawn.p50)} / ${fixed(input.eventToMarkerDrawn.p99)} (${input.eventToMarkerDrawn.count})`],
    ]);
  } else {
    console.log("\n  input: not measured (a clip shows no pointer marker)");
  }
  reportLosses(live);
  console.log("\n  page main thread: CPU from /proc; not free = busy or waiting for a core, by in-page timer lag");
  table([
    ["viewer", busyText(live.processes, live.mainThread)],
    ["bare page with layers", busyText(bare.withLayers.processes, bare.withLayers.mainThread)],
    ["bare page, picture only", busyText(bare.pictureOnly.processes, bare.pictureOnly.mainThread)],
  ]);

  console.log(`\n  ${"process".padEnd(40)}${"CPU % of one core".padStart(18)}${"peak MB".padStart(10)}`);
  const procRow = (label, p) =>
    console.log(`  ${`${label} (${p.pid})`.padEnd(40)}${fixed(p.cpuPercent).padStart(18)}${fixed(p.peakMb).padStart(10)}`);
  for (const p of live.processes) procRow(`${p.label}, viewer`, p);
  for (const p of bare.withLayers.processes) procRow(`${p.label}, bare with layers`, p);
  for (const p of bare.pictureOnly.processes) procRow(`${p.label}, bare picture only`, p);

  const extraGoals = lossGoals(live);
  if (live.input) {
    const markerBound = 2 * (1000 / 60) + 1000 / stream.fps;
    extraGoals.push(
      {
        name: "inputToAgentP99Under5ms",
        label: "input event to agent p99 under 5 ms",
        met: live.input.eventToAgent.p99 !== null && live.input.eventToAgent.p99 < 5,
        detail: `${fixed(live.input.eventToAgent.p99)} ms`,
      },
      {
        name: "pointerToMarkerWithinBound",
        label: `pointer move to marker drawn p99 under 2 display frames + the agent's frame interval (${fixed(markerBound)} ms)`,
        met: live.input.eventToMarkerDrawn.p99 !== null && live.input.eventToMarkerDrawn.p99 < markerBound,
        detail: `${fixed(live.input.eventToMarkerDrawn.p99)} ms`,
      },
    );
  }
  // The bare page feeds units already encoded: the viewer's latency is set against it from the
  // moment the agent sent the picture, where the agent says when.
  const nearBare = lat.agentSentToDrawn ?? lat.agentToDrawn;
  const nearBareFrom = lat.agentSentToDrawn ? "agent sent, encoded," : "agent took";
  const goals = {
    atLeast90PercentOfBareWithLayers: viewerRate >= 0.9 * layersRate,
    atLeastGoalRate: viewerRate >= stream.goalRate - 0.5,
    nothingLost: live.video.lostAgentToPage === 0,
    latencyP99Under50ms: lat.agentToDrawn.p99 !== null && lat.agentToDrawn.p99 < 50,
    atLeast95PercentOfBareWithLayers: viewerRate >= 0.95 * layersRate,
    latencyNearBare:
      nearBare.p50 !== null &&
      nearBare.p50 <= bare.withLayers.latencyMs.fedToDrawn.p50 + 4 &&
      nearBare.p99 <= bare.withLayers.latencyMs.fedToDrawn.p99 + 12,
    ...Object.fromEntries(extraGoals.map(({ name, met }) => [name, met])),
  };
  console.log("\n  Goals");
  console.log(
    `    at least 0.9 of the bare page with the same layers: ${verdict(goals.atLeast90PercentOfBareWithLayers)} ` +
      `(${fixed(viewerRate, 2)}/s against ${fixed(0.9 * layersRate, 2)}/s)`,
  );
  console.log(
    `    at least 0.95 of the bare page with the same layers: ${verdict(goals.atLeast95PercentOfBareWithLayers)} ` +
      `(${fixed(viewerRate, 2)}/s against ${fixed(0.95 * layersRate, 2)}/s)`,
  );
  console.log(
    `    ${nearBareFrom} to drawn within 4 ms (p50) and 12 ms (p99) of the bare page's fed to drawn: ${verdict(goals.latencyNearBare)} ` +
      `(${fixed(nearBare.p50)} / ${fixed(nearBare.p99)} ms against ` +
      `${fixed(bare.withLayers.latencyMs.fedToDrawn.p50)} / ${fixed(bare.withLayers.latencyMs.fedToDrawn.p99)} ms)`,
  );
  console.log(
    `    at least ${stream.goalRate} pictures/s: ${verdict(goals.atLeastGoalRate)} (${fixed(viewerRate, 2)}/s)`,
  );
  console.log(`    no video message lost: ${verdict(goals.nothingLost)} (${live.video.lostAgentToPage} lost)`);
  console.log(`    latency p99 under 50 ms: ${verdict(goals.latencyP99Under50ms)} (${fixed(lat.agentToDrawn.p99)} ms)`);
  for (const { label, met, detail } of extraGoals) console.log(`    ${label}: ${verdict(met)} (${detail})`);
  return goals;
}
