// How much of the time the page's main thread was not free: a timer asks to run every few
// milliseconds, and whatever it runs late by was spent on other work.

export function installBusyProbe() {
  if (window.__busyProbe) return;
  const TICK_MS = 5;
  // Timer jitter on an idle thread; lateness up to this does not count.
  const JITTER_MS = 1;
  const STALL_MS = 50;
  const probe = (window.__busyProbe = { delayedMs: 0, stalls: 0, longestMs: 0 });
  let last = performance.now();
  const tick = () => {
    const now = performance.now();
    const late = now - last - TICK_MS;
    if (late > JITTER_MS) probe.delayedMs += late;
    if (late >= STALL_MS) probe.stalls++;
    if (late > probe.longestMs) probe.longestMs = late;
    last = now;
    setTimeout(tick, TICK_MS);
  };
  setTimeout(tick, TICK_MS);
}

// The probe's totals; the longest delay starts again from here.
export function readBusyProbe() {
  const probe = window.__busyProbe;
  const reading = { delayedMs: probe.delayedMs, stalls: probe.stalls, longestMs: probe.longestMs, at: performance.now() };
  probe.longestMs = 0;
  return reading;
}

// Share of the time between two readings the thread was busy, stalls of 50 ms or more, and
// the longest delay since the first reading.
export function busyFigures(before, after) {
  const span = after.at - before.at;
  return {
    delayedShare: span > 0 ? (after.delayedMs - before.delayedMs) / span : null,
    stalls: after.stalls - before.stalls,
    longestMs: after.longestMs,
  };
}
