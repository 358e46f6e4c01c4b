// Instrumentation of the live session page, installed before the session opens. Prototype and
// function-object hooks only: the app itself is unchanged.
//
// Every video message's send time (bytes 1..8, u64 LE, microseconds since the epoch) is taken
// where the page reads the stream's response (with the backend's stamps it carries), or where it
// turns a get_frames answer's base64 into bytes, with the page's arrival time. Each
// chunk the decoder accepts carries the stage times of the message it came from, and each drawn
// VideoFrame takes its chunk's, adding when it was decoded and drawn. Where the
// session decodes and draws in a worker, the worker is started with the same counting in it
// (countVideo and workerHooks of video-hooks.mjs, put before these functions' source).
// The same place counts the answers, the messages by kind, and video that reached the page with
// a hole before it that no key frame closed (an H.264 frame_num out of step).

export function installLiveHooks(capacity) {
  if (window.__fb) return false;
  const fb = (window.__fb = {
    arrivals: 0, hook: "none", workers: [], workerError: null,
    answers: 0, messages: 0, audio: 0, stepsChecked: 0, stepsBroken: 0,
    // Per video arrival: its send time and the audio messages that arrived before it.
    sends: new Float64Array(capacity), audioBefore: new Uint32Array(capacity), nSends: 0,
    busy: { clearRect: 0, putImageData: 0 }, displayFrames: 0,
  });
  // The page's display frames, as the bare page counts its own.
  const onDisplayFrame = () => {
    fb.displayFrames++;
    requestAnimationFrame(onDisplayFrame);
  };
  requestAnimationFrame(onDisplayFrame);
  // The stage times of the newest video message: [agent's send, backend stamps..., page arrival].
  let lastStamps = [0];
  const now = () => performance.timeOrigin + performance.now();

  // The session's own readers (window.__videoReaders, put in before this runs): the video
  // message's header and send time, the frame_num tracker, the get_frames batch splitter and the
  // push path's record reader.
  const { FrameNumTracker, FeedRecords, MSG_AUDIO, MSG_VIDEO, VIDEO_HEADER, feedStamps, isKeyFrame, splitFrameBatch, videoSendTime } =
    window.__videoReaders;

  // Deltas whose frame_num is out of step come after a hole the decoder would see; those after
  // the first key frame count as checked.
  const frameNums = new FrameNumTracker();
  let keySeen = false;
  const stepCheck = (message) => {
    const gap = frameNums.gapBefore(message, VIDEO_HEADER);
    if (isKeyFrame(message)) keySeen = true;
    else if (keySeen) {
      fb.stepsChecked++;
      if (gap) fb.stepsBroken++;
    }
  };

  // One stream message; `backend` the backend's stamps where the stream carries them.
  const seen = (message, backend = []) => {
    if (message.length === 0) return;
    fb.messages++;
    if (message[0] === MSG_AUDIO) fb.audio++;
    if (message[0] !== MSG_VIDEO || message.length < VIDEO_HEADER) return;
    fb.arrivals++;
    lastStamps = [videoSendTime(message), ...backend, now()];
    if (fb.nSends < capacity) {
      fb.audioBefore[fb.nSends] = fb.audio;
      fb.sends[fb.nSends++] = lastStamps[0];
    }
    // An empty access unit carries no picture; the session passes it by as well.
    if (message.length > VIDEO_HEADER) stepCheck(message);
  };

  // The page takes every queued message in one get_frames answer.
  const seenBatch = (bytes) => {
    fb.answers++;
    for (const message of splitFrameBatch(bytes, -1).messages) seen(message);
  };
  const seenBytes = (m) => {
    if (m instanceof Uint8Array) seenBatch(m);
  };
  const seenBinary = (s) => {
    if (typeof s === "string") seenBatch(Uint8Array.from(s, (c) => c.charCodeAt(0)));
  };

  // The push path: the stream's response, read in chunks cut anywhere, each message with the
  // backend's stamps (arrival, queued, handed to the page) before it.
  const feedPath = window.__VELMORA__?.shell?.streamFeed;
  const fetch0 = window.fetch;
  const feedParser = () => {
    const records = new FeedRecords();
    const sink = { message: (message) => seen(message, feedStamps(message)), drops: () => {} };
    return (chunk) => {
      fb.answers++;
      records.push(chunk, sink);
    };
  };
  window.fetch = async function (input, init) {
    const response = await Reflect.apply(fetch0, this, [input, init]);
    if (feedPath && String(input) === feedPath && response.body) {
      fb.hook = "stream response";
      const body = response.body;
      const reader = body.getReader();
      const read0 = reader.read.bind(reader);
      const seen = feedParser();
      reader.read = async () => {
        const result = await read0();
        if (result.value) seen(result.value);
        return result;
      };
      Object.defineProperty(body, "getReader", { value: () => reader, configurable: true });
    }
    return response;
  };

  // The push path on the backend's stream socket: the same records, a batch per message. Heard
  // before the session's own handler, which is set after the socket is made.
  const streamSocket = window.__VELMORA__?.shell?.streamSocket?.url;
  const WebSocket0 = window.WebSocket;
  window.WebSocket = class extends WebSocket0 {
    constructor(url, protocols) {
      super(url, protocols);
      if (streamSocket && String(url) === streamSocket) {
        fb.hook = "stream socket";
        const seen = feedParser();
        this.addEventListener("message", (event) => seen(new Uint8Array(event.data)));
      }
    }
  };

  const fromBase64 = Uint8Array.fromBase64;
  if (typeof fromBase64 === "function") {
    if (fb.hook === "none") fb.hook = "Uint8Array.fromBase64";
    const hooked = (thisArg, args) => {
      const out = Reflect.apply(fromBase64, thisArg, args ?? []);
      seenBytes(out);
      return out;
    };
    Object.defineProperty(Uint8Array, "fromBase64", {
      value: function (...args) { return hooked(this, args); },
      writable: true,
      configurable: true,
    });
    // Code that kept a reference to the function from before the hook calls it through
    // .call/.apply; those are looked up on the function object itself.
    Object.defineProperty(fromBase64, "call", { value: (thisArg, ...args) => hooked(thisArg, args), configurable: true });
    Object.defineProperty(fromBase64, "apply", { value: (thisArg, args) => hooked(thisArg, args), configurable: true });
  } else {
    if (fb.hook === "none") fb.hook = "atob";
    const atob0 = window.atob;
    window.atob = function (text) {
      const out = Reflect.apply(atob0, this, [text]);
      seenBinary(out);
      return out;
    };
  }

  fb.video = countVideo(capacity, CanvasRenderingContext2D.prototype, () => lastStamps);

  // The video worker, if the session starts one, runs the same counting before its own module
  // (told by its bundled name).
  // Each unit it is sent carries the stage times of the message it came in.
  const Worker0 = window.Worker;
  window.Worker = class extends Worker0 {
    constructor(url, options) {
      // The session's other workers (a recording's) are left as they are.
      if (options?.type !== "module" || !String(url).includes("videoWorker")) {
        super(url, options);
        return;
      }
      const target = new URL(url, location.href).href;
      const source = `const countVideo = ${countVideo};\n(${workerHooks})(${capacity}, ${JSON.stringify(target)});`;
      super(URL.createObjectURL(new Blob([source], { type: "text/javascript" })), options);
      fb.workers.push(this);
      this.addEventListener("message", ({ data }) => {
        if (data?.bench?.error) fb.workerError = data.bench.error;
      });
    }

    postMessage(message, transfer) {
      if (message?.type === "unit") message.bench = lastStamps;
      return super.postMessage(message, transfer);
    }
  };
  // The newest worker's answer to a bench message, or null when there is none or it is gone.
  fb.askWorker = (message) =>
    new Promise((resolve) => {
      const worker = fb.workers.at(-1);
      if (!worker) return resolve(null);
      const timer = setTimeout(() => finish(null), 2000);
      const onAnswer = ({ data }) => data?.bench && !data.bench.error && finish(data.bench);
      const finish = (answer) => {
        clearTimeout(timer);
        worker.removeEventListener("message", onAnswer);
        resolve(answer);
      };
      worker.addEventListener("message", onAnswer);
      worker.postMessage(message);
    });

  // Main-thread time of the 2-D calls each picture costs: the picture itself and the overlay.
  const timed = (name) => {
    const original = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      if (!fb.recording) return Reflect.apply(original, this, args);
      const t0 = performance.now();
      const result = Reflect.apply(original, this, args);
      fb.busy[name] += performance.now() - t0;
      return result;
    };
  };
  timed("clearRect");
  timed("putImageData");

  return true;
}

// Counts so far, the page's and the worker's together; `videoIn` says where pictures were drawn.
export function liveSnapshot(recording, done) {
  const fb = window.__fb;
  fb.recording = recording;
  fb.video.recording = recording;
  const page = fb.video;
  // The screen's own counts, as its quality indicator holds them.
  const shown = document.querySelector('[data-testid="quality-indicator"]')?.dataset ?? {};
  const count = (text) => (text === undefined ? null : Number(text));
  fb.askWorker({ type: "bench-snapshot", recording }).then((worker) => {
    const w = worker?.draws !== undefined ? worker : { decodes: 0, draws: 0, maxDecodeQueue: 0, drawMs: 0 };
    done({
      arrivals: fb.arrivals, decodes: page.decodes + w.decodes, draws: page.draws + w.draws, at: performance.now(),
      hook: fb.hook, videoIn: w.draws > 0 ? "worker" : "page", workerError: fb.workerError ?? null,
      busy: { drawImage: page.drawMs + w.drawMs, ...fb.busy }, maxDecodeQueue: Math.max(page.maxDecodeQueue, w.maxDecodeQueue),
      answers: fb.answers, messages: fb.messages, audio: fb.audio, displayFrames: fb.displayFrames,
      stepsChecked: fb.stepsChecked, stepsBroken: fb.stepsBroken,
      indicator: {
        droppedVideo: count(shown.droppedVideo),
        droppedAudio: count(shown.droppedAudio),
        skippedVideo: count(shown.skippedVideo),
        recoveries: count(shown.recoveries),
      },
    });
  });
}

export function liveResults(done) {
  const fb = window.__fb;
  fb.askWorker({ type: "bench-results" }).then((worker) => {
    done({
      sends: Array.from(fb.sends.subarray(0, fb.nSends)),
      audioBefore: Array.from(fb.audioBefore.subarray(0, fb.nSends)),
      // One row of stage times per drawn picture, the page's and the worker's.
      rows: [...fb.video.results(), ...(worker?.rows ?? [])],
    });
  });
}

// How far the page's clock (timeOrigin + now) is behind the wall clock, in ms. Date.now() is
// whole milliseconds, floored: averaged over a few milliseconds it is 0.5 ms behind.
export function clockSkew() {
  let sum = 0, n = 0;
  const end = performance.now() + 5;
  while (performance.now() < end) {
    sum += Date.now() - (performance.timeOrigin + performance.now());
    n++;
  }
  return sum / n + 0.5;
}

// The session screen as the viewer shows it, to be put into the bare page, and where it is.
export function captureScreen() {
  const canvas = document.querySelector('[data-testid="video-canvas"]');
  const box = canvas.getBoundingClientRect();
  return {
    markup: document.body.innerHTML,
    bodyClass: document.body.className,
    window: [innerWidth, innerHeight],
    canvasBox: [Math.round(box.width), Math.round(box.height)],
    canvasFit: getComputedStyle(canvas).objectFit,
    toolbarShown: document.querySelector('[data-testid="toolbar"]')?.dataset.shown === "true",
  };
}
