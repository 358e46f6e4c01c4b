// What a whole picture of the development server's scene looks like, read off the viewer.
import { readPicture } from "./picture.mjs";

// A flat block of the scene (the first mouse-button block, never pressed by these tests) and the
// orange block that sweeps the width: in a whole 1280x720 picture the first is one colour and the
// second appears once, at full size (about 6400 pixels of the band).
export function sceneCheck(viewer) {
  return readPicture(
    viewer,
    `const flat = picture(430, 266, 40, 12);
     let off = 0;
     for (let i = 0; i < flat.length; i += 4) {
       if (Math.abs(flat[i] - 60) < 20 && Math.abs(flat[i + 1] - 66) < 20 && Math.abs(flat[i + 2] - 80) < 20) off += 1;
     }
     const band = picture(0, 112, 1280, 80);
     let orange = 0;
     for (let i = 0; i < band.length; i += 4) {
       if (band[i] > 200 && band[i + 1] > 100 && band[i + 1] < 180 && band[i + 2] < 80) orange += 1;
     }
     return { flat: flat.length / 4, off, orange };`,
  );
}

// Whether a sceneCheck result is a whole picture.
export const sceneWhole = (scene) => scene.off > scene.flat * 0.95 && scene.orange > 5000 && scene.orange < 7500;
