// Input latency in the live scene: real pointer moves (xdotool) over the picture; from the page's
// input event to its arrival at the agent (the agent's arrival times, on the same machine's
// clock), and from the event to the first picture drawn with the agent's pointer marker there.
// The marker is the live scene's own cross, so a stream played from a clip is not measured; the
// picture is checked where the page's own thread draws it.
import { agentView, sleep, waitFor, xdotool } from "../../e2e/lib/harness.mjs";
import { awaitMove, inputResults, installInputHooks, moveSeen } from "./page/input-hooks.mjs";
import { pageScript } from "./page/script.mjs";
import { latencyFigures } from "./stats.mjs";

// Enough that p99 is not simply the slowest move.
const MOVES = 120;
// Places far enough apart that the cross at one never covers the next.
const PLACES = [[0.2, 0.25], [0.75, 0.3], [0.3, 0.7], [0.8, 0.75], [0.5, 0.5], [0.15, 0.55]];

export async function measureInput(viewer, serverUrl, token, sessionId, stream, clockSkewMs) {
  await viewer.run(pageScript(installInputHooks));
  const box = await viewer.run(
    `const r = document.querySelector('[data-testid="video-canvas"]').getBoundingClientRect();
     const scale = Math.min(r.width / arguments[0], r.height / arguments[1]);
     return { left: r.left + (r.width - arguments[0] * scale) / 2, top: r.top + (r.height - arguments[1] * scale) / 2, scale };`,
    stream.width,
    stream.height,
  );
  const [ox, oy] = await viewer.viewportOrigin();
  const moves = [];
  for (let i = 0; i < MOVES; i++) {
    const [fx, fy] = PLACES[i % PLACES.length];
    const x = Math.round(fx * stream.width);
    const y = Math.round(fy * stream.height);
    await viewer.run(pageScript(awaitMove), x, y);
    xdotool("mousemove", String(Math.round(ox + box.left + (x + 0.5) * box.scale)), String(Math.round(oy + box.top + (y + 0.5) * box.scale)));
    const seen = await waitFor("the move's marker", async () => {
      const state = await viewer.run(pageScript(moveSeen));
      return state.done && state;
    }, { timeoutMs: 5000 }).catch(() => null);
    moves.push({ x, y, seen: Boolean(seen) });
    await sleep(100);
  }
  const { events, drawn } = await viewer.run(pageScript(inputResults));
  const agent = await agentView(serverUrl, token, sessionId);
  // Each page event against the first arrival at the agent after it at the same place.
  const toAgent = [];
  for (const { at, x, y } of events) {
    const event = at + clockSkewMs;
    const near = (a) => Math.abs(a.x - x) <= 1 && Math.abs(a.y - y) <= 1;
    const arrival = agent.recent_inputs.find((a) => a.at_us / 1000 >= event - 1 && near(a));
    if (arrival) toAgent.push(arrival.at_us / 1000 - event);
  }
  return {
    moves: moves.length,
    markersSeen: drawn.length,
    eventToAgent: latencyFigures(toAgent),
    eventToMarkerDrawn: latencyFigures(drawn),
  };
}
