// The statistics panel in the real window, against what the development agent counted itself:
// pictures and bytes it sent over the same seconds, the pictures it withheld, the short code.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { agentView, setFaults, sleep, waitFor } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";

let server;
let viewer;
let token;

before(async () => ({ server, viewer, token } = await openFixture("statistics")));

after(() => closeFixture({ server, viewer }));

// An agent counter at a moment (ms since the epoch), linear between the readings around it.
function counterAt(readings, ms, name) {
  const us = ms * 1000;
  const after = readings.findIndex((r) => r.read_at_us >= us);
  if (after < 1) throw new Error(`no agent readings around ${ms} (${readings[0].read_at_us / 1000} to ${readings.at(-1).read_at_us / 1000})`);
  const [a, b] = [readings[after - 1], readings[after]];
  return a[name] + ((us - a.read_at_us) / (b.read_at_us - a.read_at_us)) * (b[name] - a[name]);
}

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, the agent's ${expected.toFixed(1)} (within ${tolerance})`);

function latencies(text, what) {
  const m = text.match(/^p50 (-?\d+) ms, p95 (-?\d+) ms$/);
  assert.ok(m, `${what}: ${text}`);
  return { p50: Number(m[1]), p95: Number(m[2]) };
}

test("the statistics panel's figures agree with the agent's own counters", async () => {
  // Pictures 31 to 40 are made but withheld by the agent, with no key frame after them: a gap
  // that the page can only find in frame_num.
  await setFaults(server.url, token, { drop_video: [31, 40] });
  let sessionId;
  const agent = () => agentView(server.url, token, sessionId);
  try {
    sessionId = await viewer.signInAndOpenSession(server.url, { online: "2 of 3 online" });
    // The agent reads the switches when the viewer joins.
    await waitFor("the agent's key exchange", async () => (await agent()).short_code);
  } finally {
    await setFaults(server.url, token, {});
  }
  await waitFor("the agent to pass the gap", async () => (await agent()).video_fault_dropped === 10, { timeoutMs: 15000 });
  await viewer.click('[data-testid="quality-indicator"]');

  // The agent's counters for 7 s, so that the panel's last 5 s lie among them.
  const readings = [];
  const until = Date.now() + 7000;
  while (Date.now() < until) {
    readings.push(await agent());
    await sleep(200);
  }
  const panel = await viewer.run(
    `const p = document.querySelector('[data-testid="stats-panel"]');
     const lines = [...p.querySelectorAll('[data-label]')].map((e) => [e.dataset.label, e.textContent]);
     return { from: Number(p.dataset.from), to: Number(p.dataset.to), lines };`,
  );
  readings.push(await agent());
  await viewer.screenshot("statistics-panel");
  const v = Object.fromEntries(panel.lines);
  console.log(`statistics panel:\n${panel.lines.map(([label, value]) => `  ${label}: ${value}`).join("\n")}`);

  const seconds = (panel.to - panel.from) / 1000;
  assert.ok(seconds > 4 && seconds < 6.5, `the window: ${seconds} s`);
  const sent = (counterAt(readings, panel.to, "video_sent") - counterAt(readings, panel.from, "video_sent")) / seconds;
  const kbps = ((counterAt(readings, panel.to, "bytes_written") - counterAt(readings, panel.from, "bytes_written")) * 8) / (panel.to - panel.from);

  const rates = v["Pictures per second (last 5 s)"].match(/^([\d.]+) received, ([\d.]+) decoded, ([\d.]+) shown$/);
  assert.ok(rates, v["Pictures per second (last 5 s)"]);
  const [received, decoded, shown] = rates.slice(1).map(Number);
  near(received, sent, Math.max(2, sent * 0.1), "pictures received per second");
  near(decoded, received, Math.max(2, received * 0.1), "pictures decoded per second, against received");
  assert.ok(shown > 0 && shown <= decoded + 1, `pictures shown per second: ${shown}, decoded ${decoded}`);
  const mbps = Number(v["Bit rate (last 5 s)"].match(/^([\d.]+) Mbps$/)?.[1]);
  near(mbps * 1000, kbps, kbps * 0.15 + 50, "bit rate, kbit/s");

  // The agent's clock is this computer's: plain delays, arrival first.
  const arrival = latencies(v["Latency to arrival"], "latency to arrival");
  const decodedAt = latencies(v["Latency to decoded"], "latency to decoded");
  const shownAt = latencies(v["Latency to shown"], "latency to shown");
  for (const [what, l] of Object.entries({ arrival, decodedAt, shownAt })) {
    assert.ok(l.p50 >= 0 && l.p50 <= l.p95 && l.p95 < 2000, `${what}: ${JSON.stringify(l)}`);
  }
  assert.ok(decodedAt.p50 >= arrival.p50 - 5 && shownAt.p50 >= decodedAt.p50 - 5, JSON.stringify({ arrival, decodedAt, shownAt }));

  const last = readings.at(-1);
  assert.equal(v["Lost before the viewer"], `at least ${last.video_fault_dropped} video`);
  // The deltas from the gap to the encoder's next key frame (picture 61), at most.
  const skipped = Number(v["Skipped until a key frame"].match(/^(\d+) video$/)?.[1]);
  assert.ok(skipped > 0 && skipped <= 20, `skipped until a key frame: ${skipped}`);
  assert.match(v["Video"], /^H\.264 Constrained Baseline \(avc1\.42[0-9a-f]{2}1f\), 1280x720$/);
  assert.deepEqual(
    [v["Decoder recoveries"], v["Reconnects"], v["Encryption"], v["Short code"]],
    ["0", "0", "end-to-end encrypted", last.short_code],
  );

  // One click copies every line.
  await viewer.click('[data-testid="stats-copy"]');
  const copied = await waitFor("the panel in the clipboard", async () => {
    const text = await viewer.session.executeAsync(
      "const [done] = arguments; navigator.clipboard.readText().then(done, (e) => done('error: ' + e));",
    );
    return text.startsWith("Pictures decoded: ") && text;
  });
  for (const label of Object.keys(v)) assert.match(copied, new RegExp(`^${label.replace(/[().]/g, "\\$&")}: .+$`, "m"));
});
