// Puts decoded pictures on the video canvas, at most one per display frame.
//
// Drawing a large picture costs far more than decoding it. Drawing every picture the moment it
// comes would, whenever the page falls behind, queue decoded pictures without bound and leave
// the screen seconds behind the remote machine. So the first picture after a quiet display
// frame is drawn at once, and within one display frame only the newest is kept; the ones it
// replaces are released undrawn.
import { ContextCache, type Canvas2D } from "./canvasContext";

export interface Surfaces {
  video(): Canvas2D | null;
  cursor(): Canvas2D | null;
}

export class PicturePacer {
  private drawnThisFrame = false;
  private waitingPicture: VideoFrame | null = null;
  private waitingUnit = 0;
  private closed = false;
  private readonly context = new ContextCache({ alpha: false });

  // onResized runs after a picture of a new size is drawn; both bitmaps were cleared by it.
  // onDrawn gets the serial number of each access unit whose picture was drawn.
  constructor(
    private readonly surfaces: Surfaces,
    private readonly onResized: () => void,
    private readonly onDrawn: (unit: number) => void = () => {},
  ) {}

  show(picture: VideoFrame, unit = 0): void {
    if (this.drawnThisFrame) {
      this.waitingPicture?.close();
      this.waitingPicture = picture;
      this.waitingUnit = unit;
      return;
    }
    this.draw(picture, unit);
  }

  // Releases the picture waiting for the next display frame; nothing is drawn after this.
  close(): void {
    this.closed = true;
    this.waitingPicture?.close();
    this.waitingPicture = null;
  }

  private readonly onDisplayFrame = (): void => {
    this.drawnThisFrame = false;
    const picture = this.waitingPicture;
    this.waitingPicture = null;
    if (picture && !this.closed) this.draw(picture, this.waitingUnit);
    else picture?.close();
  };

  private draw(picture: VideoFrame, unit: number): void {
    this.drawnThisFrame = true;
    requestAnimationFrame(this.onDisplayFrame);
    let resized = false;
    try {
      const canvas = this.surfaces.video();
      if (!canvas) return;
      const width = picture.displayWidth;
      const height = picture.displayHeight;
      if (canvas.width !== width || canvas.height !== height) {
        resized = true;
        canvas.width = width;
        canvas.height = height;
        const overlay = this.surfaces.cursor();
        if (overlay) {
          overlay.width = width;
          overlay.height = height;
        }
      }
      const context = this.context.get(canvas);
      if (context) {
        context.drawImage(picture, 0, 0);
        this.onDrawn(unit);
      }
    } finally {
      picture.close();
    }
    if (resized) this.onResized();
  }
}
