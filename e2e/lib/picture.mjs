// Reads the displayed video picture. The session screen may have handed the canvas's control to
// a worker; the page then gets no 2-D context of it, but can still draw what it shows. So the
// picture is drawn once into a scratch canvas, and every read of one script sees that picture.

const SNAPSHOT = `
  const videoCanvas = document.querySelector('[data-testid="video-canvas"]');
  const pictureCopy = new OffscreenCanvas(videoCanvas.width, videoCanvas.height).getContext("2d", { willReadFrequently: true });
  pictureCopy.drawImage(videoCanvas, 0, 0);
  const picture = (x, y, width, height) => pictureCopy.getImageData(x, y, width, height).data;
`;

// Runs a page script `body` in which picture(x, y, width, height) gives the RGBA bytes of that
// rectangle of the picture, in picture coordinates; `args` are the script's arguments.
export function readPicture(viewer, body, ...args) {
  return viewer.run(`${SNAPSHOT}\n${body}`, ...args);
}
