// Counts the session's video where it is decoded and drawn: on the page's thread, or in the video
// worker that owns the canvas. These functions run in the page or in that worker, never in Node:
// each uses only its arguments, the scope's globals and countVideo.

// Hooks the decoder and drawImage of this scope. `stampsNow()` gives the stage times of the
// message whose unit is being decoded now: [agent's send time, the backend's stamps if the
// stream carries them..., page arrival]. Each chunk carries them to its picture, which adds the
// moment it was decoded and the moment it was drawn: one row of stage times per drawn picture.
export function countVideo(capacity, drawPrototype, stampsNow) {
  const MAX_STAGES = 10;
  const counts = {
    recording: false, decodes: 0, draws: 0, maxDecodeQueue: 0, drawMs: 0,
    width: 0, rows: new Float64Array(capacity * MAX_STAGES), nLat: 0,
  };
  const clock = () => performance.timeOrigin + performance.now();
  // Chunks not drawn yet, by their timestamp (a decoded picture carries its chunk's). A picture
  // may be released undrawn when a newer one comes within the same display frame, so a drawn
  // picture also retires every older entry.
  const pending = new Map();

  const Decoder0 = globalThis.VideoDecoder;
  const decode0 = Decoder0.prototype.decode;
  Decoder0.prototype.decode = function (chunk) {
    const result = Reflect.apply(decode0, this, [chunk]);
    counts.decodes++;
    if (counts.recording && this.decodeQueueSize > counts.maxDecodeQueue) counts.maxDecodeQueue = this.decodeQueueSize;
    pending.set(chunk.timestamp, { stamps: stampsNow(), decoded: 0 });
    return result;
  };
  // The decoder's output: when each picture came out of it.
  globalThis.VideoDecoder = class extends Decoder0 {
    constructor(init) {
      const output = init.output;
      super({
        ...init,
        output: (frame) => {
          const entry = pending.get(frame.timestamp);
          if (entry && !entry.decoded) entry.decoded = clock();
          output(frame);
        },
      });
    }
  };

  const draw0 = drawPrototype.drawImage;
  drawPrototype.drawImage = function (image, ...rest) {
    const t0 = performance.now();
    const result = Reflect.apply(draw0, this, [image, ...rest]);
    if (!(image instanceof VideoFrame)) return result;
    const t1 = performance.now();
    const t = performance.timeOrigin + t1;
    if (counts.recording) counts.drawMs += t1 - t0;
    counts.draws++;
    const entry = pending.get(image.timestamp);
    for (const key of pending.keys()) {
      if (key > image.timestamp) break;
      pending.delete(key);
    }
    if (entry && counts.recording && entry.stamps[0] > 0 && counts.nLat < capacity) {
      const row = [...entry.stamps, entry.decoded || t, t];
      if (!counts.width) counts.width = Math.min(row.length, MAX_STAGES);
      if (row.length === counts.width) {
        counts.rows.set(row, counts.nLat * MAX_STAGES);
        counts.nLat++;
      }
    }
    return result;
  };
  counts.results = () => {
    const rows = [];
    for (let i = 0; i < counts.nLat; i++) rows.push(Array.from(counts.rows.subarray(i * MAX_STAGES, i * MAX_STAGES + counts.width)));
    return rows;
  };
  return counts;
}

// The video worker's side, run before the worker's own module (`target`). Each unit message
// brings its stage times from the page; "bench-snapshot" and "bench-results" are
// answered with { bench: ... }, which the session ignores.
export function workerHooks(capacity, target) {
  let stamps = [0];
  // countVideo's source is put before this function's in the worker.
  const counts = countVideo(capacity, OffscreenCanvasRenderingContext2D.prototype, () => stamps);
  const onMessage = ({ data: message }) => {
    if (message?.type === "unit") stamps = message.bench ?? [0];
    else if (message?.type === "bench-snapshot") {
      counts.recording = message.recording;
      const { decodes, draws, maxDecodeQueue, drawMs } = counts;
      self.postMessage({ bench: { decodes, draws, maxDecodeQueue, drawMs } });
    } else if (message?.type === "bench-results") {
      self.postMessage({ bench: { rows: counts.results() } });
    }
  };
  // The worker's module is loaded after this one runs; messages that come meanwhile wait for it.
  let held = [];
  self.addEventListener("message", (event) => (held ? held.push(event) : onMessage(event)));
  import(target).then(
    () => {
      const waiting = held;
      held = null;
      for (const event of waiting) {
        onMessage(event);
        self.onmessage?.(event);
      }
    },
    (error) => self.postMessage({ bench: { error: String(error) } }),
  );
}
