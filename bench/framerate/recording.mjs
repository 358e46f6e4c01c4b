// What recording costs the viewer: pictures shown per second with the recording off and on, in
// the same session, taken in turns (off, on, off, on) so a change in the machine's load falls on
// both. The page hooks of the live measurement stay installed; the session is opened again.
import { sleep, waitFor } from "../../e2e/lib/harness.mjs";
import { liveSnapshot } from "./page/live-hooks.mjs";
import { pageScript } from "./page/script.mjs";
import { fixed, verdict } from "./format.mjs";

const ROUNDS = 2;
const WARM_UP_MS = 2000;

export async function measureRecordingCost(viewer, seconds) {
  const snapshot = () => viewer.session.executeAsync(pageScript(liveSnapshot), false);
  const shownRate = async () => {
    const a = await snapshot();
    await sleep((seconds * 1000) / ROUNDS);
    const b = await snapshot();
    return (b.draws - a.draws) / ((b.at - a.at) / 1000);
  };
  const record = async (on) => {
    await viewer.click('[data-testid="record-button"]');
    await waitFor(`the recording to ${on ? "start" : "stop"}`, async () =>
      (await viewer.run(`return !!document.querySelector('[data-testid="rec-badge"]')`)) === on,
    );
  };

  await viewer.openOnlineMachine();
  const first = (await snapshot()).draws;
  await waitFor("pictures drawn", async () => (await snapshot()).draws >= first + 10, { timeoutMs: 60000 });
  await sleep(WARM_UP_MS);
  const off = [];
  const on = [];
  for (let round = 0; round < ROUNDS; round++) {
    off.push(await shownRate());
    await record(true);
    on.push(await shownRate());
    await record(false);
  }
  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");
  const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
  return { seconds, off, on, offPerSecond: mean(off), onPerSecond: mean(on), cost: 1 - mean(on) / mean(off) };
}

export function reportRecordingCost(name, figures) {
  console.log(`\n  ${name}: pictures shown per second, recording off and on in turns of ${fixed(figures.seconds / 2, 0)} s`);
  console.log(`    off ${figures.off.map((v) => fixed(v, 2)).join(", ")}; on ${figures.on.map((v) => fixed(v, 2)).join(", ")}`);
  console.log(
    `    recording costs at most 10% of the shown rate: ${verdict(figures.cost <= 0.1)} (${fixed(figures.offPerSecond, 2)}/s off, ` +
      `${fixed(figures.onPerSecond, 2)}/s on, ${fixed(100 * figures.cost, 1)}%)`,
  );
}
