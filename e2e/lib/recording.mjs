// Reading a saved recording with the tools a user would play it with: ffmpeg, ffprobe and
// GStreamer's discoverer.
import { execFileSync, spawnSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { waitFor } from "./harness.mjs";

const RECORDING_NAME = /^tarnwick-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d( \(\d+\))?\.mp4$/;

// The recordings in the viewer's download folder, once `count` of them are there.
export function savedRecordings(viewer, count = 1) {
  const downloads = path.join(viewer.home, "Downloads");
  return waitFor(`${count} saved recording(s)`, () => {
    const names = readdirSync(downloads).filter((name) => RECORDING_NAME.test(name));
    return names.length >= count && names.sort().map((name) => path.join(downloads, name));
  });
}

// What ffmpeg says while decoding the whole file; empty when it plays cleanly.
export function ffmpegErrors(file) {
  const run = spawnSync("ffmpeg", ["-v", "error", "-i", file, "-f", "null", "-"], { encoding: "utf8", timeout: 120000 });
  return `${run.stderr}${run.status === 0 ? "" : `exit ${run.status}`}`.trim();
}

// The stream types GStreamer finds in the file, e.g. ["video", "audio"].
export function gstreamerStreams(file) {
  const out = execFileSync("gst-discoverer-1.0", [file], { encoding: "utf8", timeout: 60000 });
  return [...out.matchAll(/^\s*(video|audio|container)(?:\s*#\d+)?:/gm)].map((m) => m[1]).filter((t) => t !== "container");
}

export function probeStreams(file) {
  const out = execFileSync(
    "ffprobe",
    ["-v", "error", "-show_entries", "stream=codec_type,codec_name,width,height,sample_rate,channels", "-of", "json", file],
    { encoding: "utf8" },
  );
  return JSON.parse(out).streams;
}

// Presentation times of the video packets, in seconds, in order.
export function pictureTimes(file) {
  const out = execFileSync("ffprobe", ["-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time", "-of", "csv=p=0", file], {
    encoding: "utf8",
  });
  return out
    .split("\n")
    .filter(Boolean)
    .map(Number)
    .sort((a, b) => a - b);
}

// Intervals between pictures (ms) and how they spread.
export function intervalSpread(times) {
  const steps = times.slice(1).map((t, i) => (t - times[i]) * 1000);
  const sorted = [...steps].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return {
    steps,
    figures: {
      count: steps.length,
      min: sorted[0],
      p5: at(0.05),
      median: at(0.5),
      p95: at(0.95),
      max: sorted.at(-1),
      under10ms: steps.filter((s) => s < 10).length / steps.length,
    },
  };
}

// `key` of a metadata filter's lines, per frame: [{ t, value }].
function frameMetadata(file, args, key) {
  const out = execFileSync("ffmpeg", ["-v", "error", "-i", file, ...args, "-f", "null", "-"], {
    encoding: "utf8",
    timeout: 120000,
    maxBuffer: 64 * 1024 * 1024,
  });
  const values = [];
  let t = null;
  for (const line of out.split("\n")) {
    const time = line.match(/pts_time:(-?[\d.]+)/);
    if (time) t = Number(time[1]);
    const value = line.match(new RegExp(`${key.replace(/\./g, "\\.")}=(-?[\\d.]+|-inf)`));
    if (value && t !== null) values.push({ t, value: value[1] === "-inf" ? -Infinity : Number(value[1]) });
  }
  return values;
}

// Moments (s) where the value rises from below `low` to at least `high`.
function onsets(values, low, high) {
  const out = [];
  let armed = false;
  for (const { t, value } of values) {
    if (value < low) armed = true;
    else if (value >= high && armed) {
      out.push(t);
      armed = false;
    }
  }
  return out;
}

// When the picture turns white (mean luma) and when a loud sound begins (1 ms peaks).
export function flashOnsets(file) {
  const key = "lavfi.signalstats.YAVG";
  return onsets(frameMetadata(file, ["-map", "0:v", "-vf", `scale=64:36,signalstats,metadata=print:key=${key}:file=-`], key), 128, 200);
}

export function toneOnsets(file) {
  const key = "lavfi.astats.Overall.Peak_level";
  const filter = `pan=mono|c0=c0,asetnsamples=n=48:p=0,astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=Peak_level,ametadata=print:key=${key}:file=-`;
  return onsets(frameMetadata(file, ["-map", "0:a", "-af", filter], key), -30, -10);
}
