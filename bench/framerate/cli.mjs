// The benchmark's command line.
import { STREAMS } from "./streams.mjs";

export const USAGE = `usage: run-e2e-framerate [--seconds N] [--bare-seconds N] [--stream NAME[,NAME]] [--busy N] [--check-every MS]
                          [--video-worker on|off] [--stream-path socket|response|pull] [--recording-worker on|off] [--recording-seconds N]
                          [--input-path socket|bridge]
  --seconds N        how long the viewer is measured, per stream (default 30)
  --bare-seconds N   how long each bare-page run is measured, after a warm-up second (default 10)
  --stream NAMES     ${Object.keys(STREAMS).join(" or ")}, or both separated by a comma (default 1080p60)
  --busy N           N busy loops compete for the cores while the figures are taken (default 0)
  --check-every MS   how often the displayed picture is checked against the scene, 0 for never (default 150)
  --video-worker on|off  the viewer decodes and draws in a worker, or on the page's main thread
                     (default: the viewer's own choice)
  --recording-worker on|off  a recording is made in a worker (the default) or on the page's
                     main thread (for comparison)
  --stream-path socket|response|pull  how the page takes the stream: pushed as bytes on the
                     backend's stream socket (the default) or in one response, or pulled with
                     get_frames (the fallbacks, for comparison)
  --input-path socket|bridge  how the page sends input: through the backend's input socket (the
                     default) or through the command bridge (the fallback, for comparison)
  --recording-seconds N  for a stream with sound, after the viewer's figures: pictures shown per
                     second with the recording off and on, N seconds each (default 20, 0: not taken)`;

export function parseOptions(argv) {
  const opts = { seconds: 30, bareSeconds: 10, streams: ["1080p60"], busy: 0, checkEveryMs: 150, videoWorker: null, streamPath: "socket", recordingWorker: "on", recordingSeconds: 20, inputPath: "socket" };
  const fail = (why) => {
    console.error(`${why}\n${USAGE}`);
    process.exit(2);
  };
  const positive = (name, text) => {
    const value = Number(text);
    if (!Number.isFinite(value) || value <= 0) fail(`${name} wants a positive number, not ${text}`);
    return value;
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === "--help" || arg === "-h") {
      console.log(USAGE);
      process.exit(0);
    }
    if (i + 1 >= argv.length) fail(`bad argument: ${arg}`);
    const value = argv[++i];
    if (arg === "--seconds") opts.seconds = positive(arg, value);
    else if (arg === "--bare-seconds") opts.bareSeconds = positive(arg, value);
    else if (arg === "--busy") opts.busy = Math.floor(positive(arg, value));
    else if (arg === "--recording-seconds") opts.recordingSeconds = value === "0" ? 0 : positive(arg, value);
    else if (arg === "--check-every") opts.checkEveryMs = value === "0" ? 0 : positive(arg, value);
    else if (arg === "--video-worker") {
      if (value !== "on" && value !== "off") fail(`--video-worker wants on or off, not ${value}`);
      opts.videoWorker = value;
    }
    else if (arg === "--recording-worker") {
      if (value !== "on" && value !== "off") fail(`--recording-worker wants on or off, not ${value}`);
      opts.recordingWorker = value;
    }
    else if (arg === "--stream-path") {
      if (!["socket", "response", "pull"].includes(value)) fail(`--stream-path wants socket, response or pull, not ${value}`);
      opts.streamPath = value;
    }
    else if (arg === "--input-path") {
      if (value !== "socket" && value !== "bridge") fail(`--input-path wants socket or bridge, not ${value}`);
      opts.inputPath = value;
    }
    else if (arg === "--stream") {
      opts.streams = value.split(",").filter(Boolean);
      const unknown = opts.streams.find((name) => !(name in STREAMS));
      if (unknown || opts.streams.length === 0) fail(`unknown stream: ${unknown ?? value}`);
    } else fail(`bad argument: ${arg}`);
  }
  return opts;
}
