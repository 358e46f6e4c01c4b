// A 2-D context per canvas, fetched once; the element can change between renders. Works on a
// page canvas and, in the video worker, on an OffscreenCanvas.
export type Canvas2D = HTMLCanvasElement | OffscreenCanvas;
export type Context2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

export class ContextCache {
  private canvas: Canvas2D | null = null;
  private ctx: Context2D | null = null;

  constructor(private readonly options?: CanvasRenderingContext2DSettings) {}

  get(canvas: Canvas2D | null): Context2D | null {
    if (canvas !== this.canvas) {
      this.canvas = canvas;
      this.ctx = canvas ? (canvas.getContext("2d", this.options) as Context2D | null) : null;
    }
    return this.ctx;
  }
}
