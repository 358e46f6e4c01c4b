// Where a picture's time goes: one row of stage times per drawn picture, as the page recorded
// them. The agent's and the backend's stamps are on the wall clock; the page's on its own clock
// (timeOrigin + now), which lags the wall clock by the measured skew.
import { latencyFigures } from "./stats.mjs";

const WALL = "wall";
const PAGE = "page";
// The stamps a row holds, by its width: the pull path's answers carry no backend stamps.
const STAMPS = {
  4: [["agent sent", WALL], ["page received", PAGE], ["decoded", PAGE], ["drawn", PAGE]],
  7: [
    ["agent sent", WALL],
    ["backend arrival", WALL],
    ["backend queued", WALL],
    ["handed to page", WALL],
    ["page received", PAGE],
    ["decoded", PAGE],
    ["drawn", PAGE],
  ],
};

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
    agentToPage: span(0, at("page received")),
    pageToDrawn: span(at("page received"), at("drawn")),
    // The viewer's own part: from the backend's arrival on, where the stream carries it.
    backendToDrawn: at("backend arrival") < 0 ? null : span(at("backend arrival"), at("drawn")),
  };
}
