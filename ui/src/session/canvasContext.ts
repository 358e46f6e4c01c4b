// A 2-D context per canvas, fetched once; the element can change between renders.
export class ContextCache {
  private canvas: HTMLCanvasElement | null = null;
  private ctx: CanvasRenderingContext2D | null = null;

  constructor(private readonly options?: CanvasRenderingContext2DSettings) {}

  get(canvas: HTMLCanvasElement | null): CanvasRenderingContext2D | null {
    if (canvas !== this.canvas) {
      this.canvas = canvas;
      this.ctx = canvas ? canvas.getContext("2d", this.options) : null;
    }
    return this.ctx;
  }
}
