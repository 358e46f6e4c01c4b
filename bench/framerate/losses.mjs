// What a live session lost or repaired over the measured window, whether its pictures stayed
// whole, and how many bridge round trips its messages took, from the agent's counters, the page
// hooks, the screen's quality indicator and the picture checks.

const delta = (after, before) => (after === null || before === null ? null : after - before);

// Audio carries no send time: the page counts the audio that arrived between the first video
// message sent after the window opened and the first sent after it closed. The agent's count
// over the window is moved to those two send times at the agent's own audio rate.
function audioFigures(agent0, agent1, results) {
  const { sends, audioBefore } = results;
  const first = sends.findIndex((send) => send > agent0.at);
  const last = sends.findIndex((send) => send > agent1.at);
  const sent = agent1.audioSent - agent0.audioSent;
  const dropped = agent1.audioDropped - agent0.audioDropped;
  const figures = { sentByAgent: sent, droppedByAgent: dropped, reachedPage: null, lostAgentToPage: null };
  if (first < 0 || last < 0) return figures;
  const perMs = sent / (agent1.at - agent0.at);
  const sentBetween = sent - perMs * (sends[first] - agent0.at) + perMs * (sends[last] - agent1.at);
  figures.reachedPage = audioBefore[last] - audioBefore[first];
  figures.lostAgentToPage = Math.round(sentBetween) - figures.reachedPage + dropped;
  return figures;
}

export function lossFigures({ agent0, agent1, page0, page1, checks0, checks1, results }) {
  const pageSeconds = (page1.at - page0.at) / 1000;
  const shown = (name) => delta(page1.indicator[name], page0.indicator[name]);
  const checks = checks1.checks - checks0.checks;
  const checkMs = checks1.ms - checks0.ms;
  return {
    audio: audioFigures(agent0, agent1, results),
    // The viewer's queue, as the screen counts it.
    queueDropped: { video: shown("droppedVideo"), audio: shown("droppedAudio") },
    skippedDeltas: shown("skippedVideo"),
    recoveries: shown("recoveries"),
    // Deltas that reached the page with a hole before them: each one would be a broken picture.
    videoSteps: { checked: page1.stepsChecked - page0.stepsChecked, outOfStep: page1.stepsBroken - page0.stepsBroken },
    pictureChecks: {
      checks,
      corrupt: checks1.corrupt - checks0.corrupt,
      errors: checks1.errors - checks0.errors,
      lastError: checks1.lastError,
      failures: checks1.failures,
      msEach: checks > 0 ? checkMs / checks : null,
      shareOfTime: pageSeconds > 0 ? checkMs / (pageSeconds * 1000) : null,
    },
    bridge: {
      // One get_frame call per message is what the page needed before batching.
      messagesPerSecond: (page1.messages - page0.messages) / pageSeconds,
      getFramesPerSecond: (page1.answers - page0.answers) / pageSeconds,
    },
  };
}
