// The bare page: the session screen's own markup and styles, as captured from the viewer, with
// no app behind it. The picture is drawn the way the viewer draws it, so the difference to the
// viewer is what the viewer's stream path and UI cost.

// Puts the captured screen into the page, with or without the layers above the picture (the
// cursor canvas, the toolbar and the read-outs).
export function setUpBarePage(markup, bodyClass, layers, width, height) {
  document.body.className = bodyClass;
  document.body.innerHTML = markup;
  const canvas = document.querySelector('[data-testid="video-canvas"]');
  if (!canvas) throw new Error("the captured screen has no video canvas");
  if (!layers) for (const el of [...canvas.parentElement.children]) if (el !== canvas) el.remove();
  for (const surface of canvas.parentElement.querySelectorAll("canvas")) {
    surface.width = width;
    surface.height = height;
  }
  window.__clip ??= [];
  const above = [...canvas.parentElement.children].filter((el) => el !== canvas);
  return { layers: above.map((el) => el.dataset.testid ?? el.tagName.toLowerCase()), window: [innerWidth, innerHeight] };
}

// The clip, sent in base64 pieces into window.__clip, cut into access units from the first key
// unit on with the UI's own splitter (window.__h264).
export function splitClip() {
  const text = window.__clip.join("");
  window.__clip = null;
  let data;
  if (typeof Uint8Array.fromBase64 === "function") {
    data = Uint8Array.fromBase64(text);
  } else {
    const s = atob(text);
    data = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) data[i] = s.charCodeAt(i);
  }
  const units = window.__h264.splitAccessUnits(data);
  const first = units.findIndex((u) => u.key);
  window.__units = first < 0 ? [] : units.slice(first);
  return {
    bytes: data.length,
    units: window.__units.length,
    keys: window.__units.filter((u) => u.key).length,
    codec: window.__h264.H264_CODEC,
  };
}

// Feeds the units at the stream's rate and draws as the viewer does: the first picture after
// a quiet display frame at once, and within one display frame only the newest. The read-outs,
// where present, change as often as the viewer's: the rate once a second, the count every
// 30 pictures. Pictures are counted after a warm-up second, as the viewer's are.
export function runDisplayed(seconds, fps, done) {
  const WARM_UP_MS = 1000;
  const units = window.__units;
  const ctx = document.querySelector('[data-testid="video-canvas"]').getContext("2d", { alpha: false });
  const fpsText = document.querySelector('[data-testid="fps"]');
  const countText = document.querySelector('[data-testid="frame-count"]');
  const stepUs = Math.round(1e6 / fps);
  const fedAt = new Float64Array(Math.ceil(fps * (seconds + 30)));
  const latencies = [];
  // From the moment a unit was due, as a sender's clock has it: the feed's timer waits for a
  // busy page thread just as a pushed message does, and fedAt leaves that wait out.
  const fromDue = [];
  let fed = 0, decoded = 0, drawn = 0, next = 0, error = null, finished = false;
  let drawnThisFrame = false, waiting = null, drawnInSecond = 0, displayFrames = 0;
  const start = performance.now();
  const countFrom = start + WARM_UP_MS;
  const end = countFrom + seconds * 1000;

  const draw = (picture) => {
    drawnThisFrame = true;
    requestAnimationFrame(onDisplayFrame);
    ctx.drawImage(picture, 0, 0);
    const t = performance.now();
    const index = picture.timestamp / stepUs;
    picture.close();
    drawnInSecond++;
    if (t < countFrom) return;
    if (index < fedAt.length) latencies.push(t - fedAt[index]);
    fromDue.push(t - (start + (index * 1000) / fps));
    drawn++;
  };
  const onDisplayFrame = () => {
    if (performance.now() >= countFrom) displayFrames++;
    drawnThisFrame = false;
    const picture = waiting;
    waiting = null;
    if (picture && !finished) draw(picture);
    else picture?.close();
  };
  const readouts = fpsText && setInterval(() => {
    fpsText.textContent = `${drawnInSecond} FPS`;
    drawnInSecond = 0;
  }, 1000);
  const finish = () => {
    if (finished) return;
    finished = true;
    if (readouts) clearInterval(readouts);
    waiting?.close();
    if (decoder.state !== "closed") decoder.close();
    done({ fed, decoded, drawn, displayFrames, seconds: (performance.now() - countFrom) / 1000, error, latencies, fromDue });
  };
  const decoder = new VideoDecoder({
    output: (picture) => {
      decoded++;
      if (countText && decoded % 30 === 0) countText.textContent = `${decoded} frames`;
      if (finished) {
        picture.close();
      } else if (drawnThisFrame) {
        waiting?.close();
        waiting = picture;
      } else {
        draw(picture);
      }
    },
    error: (e) => {
      error = String(e);
      finish();
    },
  });
  decoder.configure({ codec: window.__h264.H264_CODEC, optimizeForLatency: true });
  const feed = () => {
    if (finished) return;
    const now = performance.now();
    if (now >= end) return finish();
    // A late timer feeds every unit that is due, as the viewer's pump does after a stall.
    const due = Math.floor(((now - start) * fps) / 1000) + 1;
    for (; fed < due; fed++) {
      const unit = units[next];
      next = (next + 1) % units.length;
      if (fed < fedAt.length) fedAt[fed] = now;
      try {
        decoder.decode(new EncodedVideoChunk({ type: unit.key ? "key" : "delta", timestamp: fed * stepUs, data: unit.data }));
      } catch (e) {
        error = String(e);
        return finish();
      }
    }
    setTimeout(feed, Math.max(0, start + (due * 1000) / fps - performance.now()));
  };
  feed();
}

// Decode-only: decoded pictures drawn in the decoder's callback as fast as the engine goes,
// a few chunks in flight. Counts drawImage calls, not displayed pictures.
export function runDecodeOnly(seconds, done) {
  const units = window.__units;
  const ctx = document.querySelector('[data-testid="video-canvas"]').getContext("2d", { alpha: false });
  const IN_FLIGHT = 4;
  let submitted = 0, drawn = 0, next = 0, timestamp = 0, finished = false, error = null, lastDraw = 0;
  const start = performance.now();
  const deadline = start + seconds * 1000;
  const finish = () => {
    if (finished) return;
    finished = true;
    if (decoder.state !== "closed") decoder.close();
    done({ drawn, submitted, seconds: ((lastDraw || performance.now()) - start) / 1000, error });
  };
  const feed = () => {
    if (finished) return;
    if (performance.now() >= deadline) {
      if (drawn === submitted) finish();
      return;
    }
    while (submitted - drawn < IN_FLIGHT) {
      const unit = units[next];
      next = (next + 1) % units.length;
      timestamp += 16667;
      try {
        decoder.decode(new EncodedVideoChunk({ type: unit.key ? "key" : "delta", timestamp, data: unit.data }));
      } catch (e) {
        error = String(e);
        finish();
        return;
      }
      submitted++;
    }
  };
  const decoder = new VideoDecoder({
    output: (picture) => {
      ctx.drawImage(picture, 0, 0);
      picture.close();
      drawn++;
      lastDraw = performance.now();
      feed();
    },
    error: (e) => {
      error = String(e);
      finish();
    },
  });
  decoder.configure({ codec: window.__h264.H264_CODEC, optimizeForLatency: true });
  // A decoder that stops giving pictures ends the run instead of hanging it.
  setTimeout(finish, seconds * 1000 + 10000);
  feed();
}
