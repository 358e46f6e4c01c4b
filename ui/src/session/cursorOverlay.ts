// The remote cursor, drawn on the transparent surface above the video. Its coordinates are
// pixels of the decoded picture, which the overlay's bitmap always matches.
import { readCursor } from "./messages";

// Builds the engine's RGBA bitmap; throws when the data is not exactly 4 x width x height bytes.
export type ImageFactory = (pixels: Uint8Array, width: number, height: number) => ImageData;

export const engineImage: ImageFactory = (pixels, width, height) =>
  new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.byteLength), width, height);

// The slice of a 2-D context the overlay draws with.
export interface OverlaySurface {
  readonly canvas: { width: number; height: number };
  clearRect(x: number, y: number, w: number, h: number): void;
  putImageData(image: ImageData, x: number, y: number): void;
}

export class CursorOverlay {
  visible = false;
  x = 0;
  y = 0;
  image: ImageData | null = null;
  hotspotX = 0;
  hotspotY = 0;
  // Where the cursor was last put, so a move clears just that instead of the whole bitmap.
  private drawn: [number, number, number, number] | null = null;

  constructor(
    private readonly surface: () => OverlaySurface | null,
    private readonly makeImage: ImageFactory = engineImage,
  ) {}

  update(message: Uint8Array): void {
    const update = readCursor(message);
    if (!update) return;
    this.visible = update.visible;
    this.x = update.x;
    this.y = update.y;
    const shape = update.shape;
    if (shape) {
      try {
        this.image = this.makeImage(shape.pixels, shape.width, shape.height);
        this.hotspotX = shape.hotspotX;
        this.hotspotY = shape.hotspotY;
      } catch (err) {
        console.error("Cursor shape error:", err);
      }
    }
    this.redraw();
  }

  // Only the cursor is ever drawn here, so clearing what it covered last leaves the whole
  // overlay transparent but for the cursor, without touching every pixel of a large bitmap.
  redraw(): void {
    const ctx = this.surface();
    if (!ctx) return;
    if (this.drawn) ctx.clearRect(...this.drawn);
    this.drawn = null;
    if (this.visible && this.image) {
      const left = this.x - this.hotspotX;
      const top = this.y - this.hotspotY;
      ctx.putImageData(this.image, left, top);
      this.drawn = [left, top, this.image.width, this.image.height];
    }
  }
}
