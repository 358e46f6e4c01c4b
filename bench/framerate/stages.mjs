// Where a picture's time goes: one row of stage times per drawn picture, as the page recorded
// them. The agent's and the backend's stamps are on the wall clock; the page's on its own clock
// (timeOrigin + now), which lags the wall clock by the measured skew.
import { latencyFigures } from "./stats.mjs";

const WALL = "wall";
const PAGE = "page";
// The stamps a row holds, by its width: the pull path's answers carry no backend stamps. A video
// message carries the moment its picture was taken; the agent's own view adds when it went out,
// encoded (width 8).
const PUSH_STAMPS = [
  ["agent took", WALL],
  ["agent sent, encoded", WALL],
  ["backend arrival", WALL],
  ["backend queued", WALL],
  ["handed to page", WALL],
  ["page received", PAGE],
  ["decoded", PAGE],
  ["drawn", PAGE],
];
const STAMPS = {
  4: [["agent took", WALL], ["page received", PAGE], ["decoded", PAGE], ["drawn", PAGE]],
  7: PUSH_STAMPS.filter(([name]) => name !== "agent sent, encoded"),
  8: PUSH_STAMPS,
};

// Each push row with the agent's send time put in after the moment the picture was taken;
// `sent` is the agent's [taken_us, sent_us] pairs. Rows the agent no longer remembers are left out.
export function withAgentSendTimes(rows, sent) {
  if (!sent?.length || rows[0]?.length !== 7) return rows;
  const sentAt = new Map(sent.map(([taken, out]) => [taken, out / 1000]));
  return rows.flatMap((row) => {
    const out = sentAt.get(Math.round(row[0] * 1000));
    return out === undefined ? [] : [[row[0], out, ...row.slice(1)]];
  });
}

// Per stage (from one stamp to the next) and for the spans the report names, p50/p99 in ms.
export function stageFigures(rows, clockSkewMs) {
  const width = rows[0]?.length ?? 4;
  const stamps = STAMPS[width] ?? STAMPS[4];
  const wall = rows.map((row) => row.map((t, i) => (stamps[i]?.[1] === PAGE ? t + clockSkewMs : t)));
  const span = (from, to) => latencyFigures(wall.map((row) => row[to] - row[from]));
  const at = (name) => stamps.findIndex(([stamp]) => stamp === name);
  const stages = stamps.slice(1).map(([name], i) => ({ from: stamps[i][0], to: name, ...span(i, i + 1) }));
  return {
    stages,
    agentToDrawn: span(0, at("drawn")),
    // From the moment the agent let the picture go, encoded: the bare page's units are encoded too.
    agentSentToDrawn: at("agent sent, encoded") < 0 ? null : span(at("agent sent, encoded"), at("drawn")),
    agentToPage: span(0, at("page received")),
    pageToDrawn: span(at("page received"), at("drawn")),
    // The viewer's own part: from the backend's arrival on, where the stream carries it.
    backendToDrawn: at("backend arrival") < 0 ? null : span(at("backend arrival"), at("drawn")),
  };
}
