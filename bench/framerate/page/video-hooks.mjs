// Counts the session's video where it is decoded and drawn: on the page's thread, or in the video
// worker that owns the canvas. These functions run in the page or in that worker, never in Node:
// each uses only its arguments, the scope's globals and countVideo.

// Hooks the decoder and drawImage of this scope. `sentNow()` gives [send time, page arrival time]
// of the message whose unit is being decoded now. Each chunk carries them to its picture.
export function countVideo(capacity, drawPrototype, sentNow) {
  const counts = {
    recording: false, decodes: 0, draws: 0, maxDecodeQueue: 0, drawMs: 0,
    total: new Float64Array(capacity), toPage: new Float64Array(capacity), inPage: new Float64Array(capacity), nLat: 0,
  };
  // Chunks not drawn yet, by their timestamp (a decoded picture carries its chunk's). A picture
  // may be released undrawn when a newer one comes within the same display frame, so a drawn
  // picture also retires every older entry.
  const pending = new Map();

  const decode0 = VideoDecoder.prototype.decode;
  VideoDecoder.prototype.decode = function (chunk) {
    const result = Reflect.apply(decode0, this, [chunk]);
    counts.decodes++;
    if (counts.recording && this.decodeQueueSize > counts.maxDecodeQueue) counts.maxDecodeQueue = this.decodeQueueSize;
    pending.set(chunk.timestamp, sentNow());
    return result;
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
    if (entry && counts.recording && entry[0] > 0 && counts.nLat < capacity) {
      const [send, arrive] = entry;
      counts.total[counts.nLat] = t - send;
      counts.toPage[counts.nLat] = arrive - send;
      counts.inPage[counts.nLat] = t - arrive;
      counts.nLat++;
    }
    return result;
  };
  return counts;
}

// The video worker's side, run before the worker's own module (`target`). Each unit message
// brings its [send, arrival] pair from the page; "bench-snapshot" and "bench-results" are
// answered with { bench: ... }, which the session ignores.
export function workerHooks(capacity, target) {
  let sent = [0, 0];
  // countVideo's source is put before this function's in the worker.
  const counts = countVideo(capacity, OffscreenCanvasRenderingContext2D.prototype, () => sent);
  const latencies = (name) => Array.from(counts[name].subarray(0, counts.nLat));
  const onMessage = ({ data: message }) => {
    if (message?.type === "unit") sent = message.bench ?? [0, 0];
    else if (message?.type === "bench-snapshot") {
      counts.recording = message.recording;
      const { decodes, draws, maxDecodeQueue, drawMs } = counts;
      self.postMessage({ bench: { decodes, draws, maxDecodeQueue, drawMs } });
    } else if (message?.type === "bench-results") {
      self.postMessage({ bench: { total: latencies("total"), toPage: latencies("toPage"), inPage: latencies("inPage") } });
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
