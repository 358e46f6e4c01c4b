// Page side of the input measurement: when each pointer move reached the page (the event's own
// time) and when the first picture drawn on the page's thread showed the agent's pointer marker
// (its yellow cross) at the place the move went to. Installed once, before the moves.

export function installInputHooks() {
  if (window.__input) return false;
  const input = (window.__input = { wait: null, events: [], drawn: [] });
  const clock = (t) => performance.timeOrigin + t;
  window.addEventListener(
    "pointermove",
    (event) => {
      const wait = input.wait;
      if (wait && wait.event === 0) {
        // The handler's own time: this engine's event.timeStamp is not always on performance.now()'s clock.
        wait.event = clock(performance.now());
        input.events.push({ at: wait.event, x: wait.x, y: wait.y });
      }
    },
    { capture: true },
  );
  // After each picture drawn: does it show the marker around the awaited place? A 9x9 block, so
  // a pixel's rounding either way still finds the cross's arms.
  const proto = CanvasRenderingContext2D.prototype;
  const draw0 = proto.drawImage;
  proto.drawImage = function (image, ...rest) {
    const result = Reflect.apply(draw0, this, [image, ...rest]);
    const wait = input.wait;
    if (wait && wait.event > 0 && image instanceof VideoFrame) {
      const t = clock(performance.now());
      const px = this.getImageData(wait.x - 4, wait.y - 4, 9, 9).data;
      for (let i = 0; i < px.length; i += 4) {
        if (px[i] > 190 && px[i + 1] > 170 && px[i + 2] < 100) {
          input.drawn.push(t - wait.event);
          input.wait = null;
          break;
        }
      }
    }
    return result;
  };
  return true;
}

// The next move goes to picture pixel (x, y).
export function awaitMove(x, y) {
  window.__input.wait = { x, y, event: 0 };
}

export function moveSeen() {
  const wait = window.__input.wait;
  return { event: wait ? wait.event : -1, done: wait === null, drawn: window.__input.drawn.length };
}

export function inputResults() {
  return { events: window.__input.events, drawn: window.__input.drawn };
}
