// The report's section on what the session lost or repaired, whether its pictures stayed whole,
// and the bridge round trips, with its goal lines.
import { fixed, percent, table } from "./format.mjs";

const count = (value) => (value === null || value === undefined ? "n/a" : String(value));

export function reportLosses(live) {
  const { audio, queueDropped, videoSteps, pictureChecks: checks, bridge } = live;
  console.log("\n  losses and repairs over the same window");
  table([
    ["video messages lost, agent to page", count(live.video.lostAgentToPage)],
    ["audio messages lost, agent to page", `${count(audio.lostAgentToPage)} (give or take a few: audio carries no send time)`],
    ["audio messages sent by the agent / reached the page", `${count(audio.sentByAgent)} / ${count(audio.reachedPage)}`],
    ["dropped by the agent's queue: video / audio", `${count(live.video.droppedByAgent)} / ${count(audio.droppedByAgent)}`],
    ["dropped by the viewer's queue: video / audio", `${count(queueDropped.video)} / ${count(queueDropped.audio)}`],
    ["deltas skipped by the page until a key frame", count(live.skippedDeltas)],
    ["deltas that reached the page after a hole", `${count(videoSteps.outOfStep)} of ${count(videoSteps.checked)} (frame_num out of step)`],
    ["decoder recoveries", count(live.recoveries)],
    [
      "corrupt pictures",
      `${count(checks.corrupt)} of ${count(checks.checks)} checks of the displayed picture` +
        (checks.errors > 0 ? `, ${checks.errors} unreadable (${checks.lastError})` : ""),
    ],
    ["  cost of the checks", `${fixed(checks.msEach, 2)} ms each, ${percent(checks.shareOfTime)} of the page's time`],
    ["bridge round trips per second", ""],
    ["  before batching (one get_frame per message)", fixed(bridge.messagesPerSecond)],
    ["  with batching (get_frames calls; chunks read on the push path)", fixed(bridge.getFramesPerSecond)],
  ]);
  for (const failure of checks.failures) console.log(`    corrupt picture: ${JSON.stringify(failure)}`);
}

// Goal lines: 0 corrupt pictures always; with load, lost video only ever whole delta tails up to
// a key frame, so no delta reaches the page after a hole.
export function lossGoals(live) {
  const { pictureChecks: checks, videoSteps } = live;
  return [
    {
      name: "noCorruptPicture",
      label: "no corrupt picture",
      met: checks.checks > 0 && checks.corrupt === 0,
      detail: `${checks.corrupt} of ${checks.checks} checks`,
    },
    {
      name: "onlyWholeDeltaTailsLost",
      label: "video lost only as whole delta tails up to a key frame",
      met: videoSteps.checked > 0 && videoSteps.outOfStep === 0,
      detail:
        `${live.video.lostAgentToPage} lost, ${videoSteps.outOfStep} deltas after a hole; ` +
        `dropped by the viewer's queue ${count(live.queueDropped.video)}`,
    },
  ];
}
