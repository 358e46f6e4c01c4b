// Whole-picture checks of the live session: every few hundred milliseconds the displayed
// picture is read back and held against the synthetic scene's layout. In a whole picture the
// first mouse-button block (never pressed here) is one flat colour and the orange block that
// sweeps the width appears once, at full size; a picture decoded from a broken reference shows
// smeared or repeated blocks.

// The one place the benchmark reads the displayed picture: RGBA bytes of a rectangle of the
// video canvas, in picture pixels. A canvas whose control went to the video worker has no 2-D
// context on the page, but it can still be drawn from: the rectangle is copied into a scratch
// canvas and read there, which works the same on either path. It becomes window.__readPicture
// (the page's policy allows no eval, so it goes in as a script of its own).
export function readPicture(x, y, width, height) {
  const canvas = document.querySelector('[data-testid="video-canvas"]');
  const scratch = (window.__pictureScratch ??= document.createElement("canvas"));
  if (scratch.width < width) scratch.width = width;
  if (scratch.height < height) scratch.height = height;
  const ctx = scratch.getContext("2d", { willReadFrequently: true });
  ctx.globalCompositeOperation = "copy";
  ctx.drawImage(canvas, x, y, width, height, 0, 0, width, height);
  return ctx.getImageData(0, 0, width, height).data;
}

export const readPictureScript = () => `window.__readPicture = ${readPicture};`;

// Checks the picture every `periodMs` while switched on; `width` x `height` is the stream's size.
export function installPictureCheck(periodMs, width, height) {
  if (window.__pictureCheck) return;
  const read = (...box) => window.__readPicture(...box);
  // The scene's layout unit (4 pixels at 720p) and its boxes, as the development server draws them.
  const u = Math.max(1, Math.floor(height / 180));
  const flatBox = [Math.floor(width / 3) + u, 66 * u + Math.floor(u / 2), 10 * u, 3 * u];
  const bandBox = [0, 28 * u, width, 20 * u];
  const blockArea = 400 * u * u;
  const check = (window.__pictureCheck = { on: false, checks: 0, corrupt: 0, ms: 0, errors: 0, lastError: null, failures: [] });
  setInterval(() => {
    if (!check.on) return;
    const t0 = performance.now();
    try {
      const flat = read(...flatBox);
      let off = 0;
      for (let i = 0; i < flat.length; i += 4) {
        if (Math.abs(flat[i] - 60) < 20 && Math.abs(flat[i + 1] - 66) < 20 && Math.abs(flat[i + 2] - 80) < 20) off += 1;
      }
      const band = read(...bandBox);
      let orange = 0;
      for (let i = 0; i < band.length; i += 4) {
        if (band[i] > 200 && band[i + 1] > 100 && band[i + 1] < 180 && band[i + 2] < 80) orange += 1;
      }
      check.checks += 1;
      const whole = off > (flat.length / 4) * 0.95 && orange > blockArea * 0.78 && orange < blockArea * 1.17;
      if (!whole) {
        check.corrupt += 1;
        if (check.failures.length < 5) check.failures.push({ flatPixels: flat.length / 4, flatInColour: off, orangePixels: orange });
      }
    } catch (error) {
      check.errors += 1;
      check.lastError = String(error);
    }
    check.ms += performance.now() - t0;
  }, periodMs);
}

// Switches the checks on or off and returns the totals so far.
export function pictureChecks(on) {
  const check = window.__pictureCheck;
  check.on = on;
  const { checks, corrupt, ms, errors, lastError, failures } = check;
  return { checks, corrupt, ms, errors, lastError, failures: [...failures], at: performance.now() };
}
